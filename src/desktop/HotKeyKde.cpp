#include "desktop/HotKeyKde.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingReply>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>

namespace {

const QString kService = QStringLiteral("org.kde.kglobalaccel");
const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kComponent = QStringLiteral("orvane");
const QString kActionName = QStringLiteral("toggle");
const QString kDoRegister = QStringLiteral("doRegister");
const QString kGetComponent = QStringLiteral("getComponent");
const QString kIsAvailable = QStringLiteral("isGlobalShortcutAvailable");
const QString kSetShortcut = QStringLiteral("setShortcut");

// The flags of setShortcut: store the key as present, and take this key
// rather than one saved earlier.
constexpr uint kSetPresent = 2;
constexpr uint kNoAutoloading = 4;

QDBusMessage call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    // Only a running service counts: Plasma starts its own, and one started
    // by this call elsewhere would grab keys for a desktop that is not there.
    message.setAutoStartService(false);
    return message;
}

} // namespace

HotKeyKde::HotKeyKde(QObject *parent)
        : QObject(parent), m_action{kComponent, kActionName, QStringLiteral("Orvane"), tr("Show or hide Orvane")}
{ }

HotKeyKde::~HotKeyKde()
{
    if (!m_listening)
        return;
    QDBusConnection::sessionBus().call(call(QStringLiteral("setInactive"), {m_action}), QDBus::NoBlock);
}

QCoro::Task<HotKeyKde::Outcome> HotKeyKde::bind(QKeyCombination key)
{
    QPointer<HotKeyKde> self(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A short wait: the service answers at once or is not there.
    constexpr int timeout = 5000;
    const int combined = key.toCombined();
    // The messages are made before any co_await: g++ 12 cannot keep the
    // text literals of a suspended expression.
    const QDBusMessage doRegister = call(kDoRegister, {m_action});
    const QDBusMessage getComponent = call(kGetComponent, {kComponent});
    const QDBusMessage isAvailable = call(kIsAvailable, {combined, kComponent});
    const QDBusMessage setShortcut =
            call(kSetShortcut, {m_action, QVariant::fromValue(QList<int>{combined}), kSetPresent | kNoAutoloading});

    const QDBusPendingReply<> registered = co_await bus.asyncCall(doRegister, timeout);
    if (!self || registered.isError())
        co_return Outcome::Unavailable;
    const QDBusPendingReply<QDBusObjectPath> component = co_await bus.asyncCall(getComponent, timeout);
    if (!self || component.isError())
        co_return Outcome::Unavailable;
    const QDBusPendingReply<bool> available = co_await bus.asyncCall(isAvailable, timeout);
    if (!self || available.isError())
        co_return Outcome::Unavailable;
    if (!available.value())
        co_return Outcome::Taken;
    const QDBusPendingReply<QList<int>> set = co_await bus.asyncCall(setShortcut, timeout);
    if (!self || set.isError())
        co_return Outcome::Unavailable;
    // The service answers with the keys it gave the action.
    if (!set.value().contains(combined))
        co_return Outcome::Taken;

    listenOn(component.value().path());
    m_listening = true;
    co_return Outcome::Registered;
}

void HotKeyKde::listenOn(const QString &component)
{
    if (m_component == component)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString interface = QStringLiteral("org.kde.kglobalaccel.Component");
    const QString signal = QStringLiteral("globalShortcutPressed");
    if (!m_component.isEmpty())
        bus.disconnect(kService, m_component, interface, signal, this, SLOT(pressed(QString, QString, qlonglong)));
    m_component = component;
    bus.connect(kService, m_component, interface, signal, this, SLOT(pressed(QString, QString, qlonglong)));
}

void HotKeyKde::pressed(const QString &component, const QString &shortcut, qlonglong)
{
    if (component == kComponent && shortcut == kActionName)
        emit activated();
}
