/*
 * Binds one shortcut through the desktop portal over D-Bus and turns the portal's signal for it
 * into activated(). bind() registers the application id, probes for the interface, opens a session
 * and binds the key in it. The last two steps go through request(), because the portal gives their
 * result later, in a Response signal. m_session names the live session; m_waitingOn and m_response
 * hold the state of a single request, so requests must follow one another. The coroutines check a
 * QPointer after suspending, as the object may be gone by then.
 */
#include "desktop/HotKeyPortal.h"

#include "platform/KeyNames.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kShortcutId = QStringLiteral("toggle");

// One shortcut as the portal passes it: its id and its properties.
struct Shortcut {
    QString id;
    QVariantMap properties;
};

// Id and properties form one D-Bus structure; the reading operator must take them in the same
// order.
QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

QDBusMessage call(const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, interface, method);
    message.setArguments(arguments);
    return message;
}

// A string or an object path sent where the other was documented.
QString pathOf(const QVariant &value)
{
    // The exact type is tested as well, so that a plain string is left to toString() below.
    if (value.canConvert<QDBusObjectPath>() && value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

const QString kCreateSession = QStringLiteral("CreateSession");
const QString kBindShortcuts = QStringLiteral("BindShortcuts");

} // namespace

Q_DECLARE_METATYPE(Shortcut)

// The messages and answers of the portal, apart from the coroutines that
// send them: g++ 12 cannot keep the text literals of a suspended expression.
namespace {

// Must give the very path the portal will use, or the answer is missed. For the bus name ":1.42"
// and the token "orvane3" the colon is cut, the dot becomes an underscore, and the path ends in
// request/1_42/orvane3.
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

QDBusMessage registerCall(const QString &appId)
{
    return call(QStringLiteral("org.freedesktop.host.portal.Registry"), QStringLiteral("Register"),
                {appId, QVariantMap()});
}

// Tells a bus without a portal from one whose portal merely has no registry: bind() gives up on
// the first and carries on after other errors.
bool isServiceUnknown(const QDBusMessage &answer)
{
    return answer.type() == QDBusMessage::ErrorMessage
            && answer.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
}

// Serves as a probe: bind() does not read the number, only whether the question ends in an error.
QDBusMessage versionCall()
{
    return call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                {kShortcuts, QStringLiteral("version")});
}

// One token names both the request and the session, which have separate paths.
QVariantList createArguments(const QString &token)
{
    return {QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), token}}};
}

QString sessionOf(const QVariantMap &results)
{
    return pathOf(results.value(QStringLiteral("session_handle")));
}

QVariantList bindArguments(const QString &session, QKeyCombination key, const QString &token)
{
    QVariantMap properties{{QStringLiteral("description"), HotKeyPortal::tr("Show or hide Orvane")}};
    // A key without a trigger text is still offered, just without a preference. The trigger is a
    // wish in any case, which is why triggerOf() reads back what was bound.
    if (const QString trigger = KeyNames::shortcutTrigger(key); !trigger.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), trigger);
    return {QVariant::fromValue(QDBusObjectPath(session)),
            QVariant::fromValue(QList<Shortcut>{Shortcut{kShortcutId, properties}}), QString(),
            QVariantMap{{QStringLiteral("handle_token"), token}}};
}

// How the desktop describes the trigger it bound, if it says.
QString triggerOf(const QVariantMap &results)
{
    QList<Shortcut> shortcuts;
    const QVariant given = results.value(QStringLiteral("shortcuts"));
    // A structured value inside a variant map arrives still packed as a QDBusArgument and has to
    // be unpacked by hand. If it is missing or of another type, the list stays empty and so does
    // the description.
    if (given.canConvert<QDBusArgument>())
        given.value<QDBusArgument>() >> shortcuts;
    for (const Shortcut &shortcut : std::as_const(shortcuts)) {
        if (shortcut.id == kShortcutId)
            return shortcut.properties.value(QStringLiteral("trigger_description")).toString();
    }
    return {};
}

} // namespace

HotKeyPortal::HotKeyPortal(QObject *parent) : QObject(parent)
{
    // Qt can send or read these types only once they are registered, so this comes before any call
    // that carries them.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    // Connected once for the life of the object, not per session; activatedBy() sorts out which
    // signals belong to the live session.
    QDBusConnection::sessionBus().connect(kService, kPath, kShortcuts, QStringLiteral("Activated"), this,
                                          SLOT(activatedBy(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

HotKeyPortal::~HotKeyPortal()
{
    closeSession();
}

// Ends the session and with it its shortcuts. The call does not wait for an answer, so it can be
// used from the destructor, and clearing m_session makes activatedBy() ignore a press that arrives
// late.
void HotKeyPortal::closeSession()
{
    if (m_session.isEmpty())
        return;
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(kService, m_session,
                                                                      QStringLiteral("org.freedesktop.portal.Session"),
                                                                      QStringLiteral("Close")),
                                       QDBus::NoBlock);
    m_session.clear();
}

// The arguments are taken by value, since the coroutine may still need them after the caller's own
// have gone. Unavailable means that no usable portal answered, Refused that the session or the
// binding failed.
QCoro::Task<HotKeyPortal::Outcome> HotKeyPortal::bind(QKeyCombination key, QString appId)
{
    QPointer<HotKeyPortal> self(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    constexpr int timeout = 5000;

    // Before any other portal call: newer portals refuse sessions of an
    // unsandboxed application without an id. An older portal has no
    // registry, and one registration per connection is all there may be.
    if (!m_registered) {
        const QDBusMessage registration = registerCall(appId);
        const QDBusMessage answer = co_await bus.asyncCall(registration, timeout);
        if (!self)
            co_return Outcome::Unavailable;
        m_registered = true;
        if (isServiceUnknown(answer))
            co_return Outcome::Unavailable;
    }
    const QDBusMessage versionQuestion = versionCall();
    const QDBusMessage version = co_await bus.asyncCall(versionQuestion, timeout);
    if (!self || version.type() == QDBusMessage::ErrorMessage)
        co_return Outcome::Unavailable;

    // Closed only once the portal has answered, and before the new session is made, so the old key
    // is given up first.
    closeSession();
    const QString token = nextToken();
    const auto created = co_await request(kCreateSession, createArguments(token), token);
    if (!self || !created)
        co_return Outcome::Refused;
    // Stored before the shortcut is bound, so that a later bind() or the destructor also closes a
    // session whose binding failed.
    m_session = sessionOf(*created);
    if (m_session.isEmpty())
        co_return Outcome::Refused;

    const QString bindToken = nextToken();
    const auto bound = co_await request(kBindShortcuts, bindArguments(m_session, key, bindToken), bindToken);
    if (!self || !bound)
        co_return Outcome::Refused;
    m_trigger = triggerOf(*bound);
    co_return Outcome::Registered;
}

// The counter goes up before use, so the first bind() takes "orvane1" for its session and
// "orvane2" for its binding; no two requests of this object share a path.
QString HotKeyPortal::nextToken()
{
    return QStringLiteral("orvane%1").arg(++m_tokens);
}

QCoro::Task<std::optional<QVariantMap>> HotKeyPortal::request(QString method, QVariantList arguments, QString token)
{
    QPointer<HotKeyPortal> self(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The request's path is known in advance; listening before the call
    // leaves no gap for its answer to slip through.
    watchRequest(requestPath(bus, token));
    // Drops the answer of the previous request, which would otherwise end the wait below at once.
    m_response.reset();
    const QDBusMessage question = call(kShortcuts, method, arguments);
    // This reply only says that the request was accepted. The Response signal may be handled while
    // it is awaited; m_response keeps it, and the loop below then has nothing to wait for.
    const QDBusMessage answer = co_await bus.asyncCall(question, 5000);
    if (!self)
        co_return std::nullopt;
    if (answer.type() == QDBusMessage::ErrorMessage) {
        // No Response will follow a failed call, so the listening ends here.
        watchRequest(QString());
        co_return std::nullopt;
    }
    // The desktop may show the user a dialog first: no time limit but the
    // application's life.
    while (self && !self->m_response)
        co_await qCoro(self.data(), &HotKeyPortal::responded);
    if (!self)
        co_return std::nullopt;
    watchRequest(QString());
    const auto [code, results] = *m_response;
    // Zero is success; other codes, such as the one for a dialog the user cancelled, give no
    // result.
    if (code != 0)
        co_return std::nullopt;
    co_return results;
}

// Moves the listening from the old path to the new one, so at most one request is heard at a time.
// An empty path only stops it.
void HotKeyPortal::watchRequest(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString interface = QStringLiteral("org.freedesktop.portal.Request");
    if (!m_waitingOn.isEmpty())
        bus.disconnect(kService, m_waitingOn, interface, QStringLiteral("Response"), this,
                       SLOT(response(uint, QVariantMap)));
    m_waitingOn = path;
    if (!m_waitingOn.isEmpty())
        bus.connect(kService, m_waitingOn, interface, QStringLiteral("Response"), this,
                    SLOT(response(uint, QVariantMap)));
}

void HotKeyPortal::response(uint code, const QVariantMap &results)
{
    // Stored before the signal, because responded() wakes request(), which reads it.
    m_response = std::make_pair(code, results);
    emit responded();
}

void HotKeyPortal::activatedBy(const QDBusObjectPath &session, const QString &shortcut, qulonglong, const QVariantMap &)
{
    // Both the session and the id must match, so a press that belongs to a closed session is
    // ignored.
    if (!m_session.isEmpty() && session.path() == m_session && shortcut == kShortcutId)
        emit activated();
}
