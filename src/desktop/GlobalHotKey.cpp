/*
 * Finds one working way to hear a global key: the portal first, then KDE, then GNOME's stored
 * shortcut or an X11 grab. setKey() starts the coroutine choose(), which suspends while a service
 * answers, and m_attempt lets only the latest call reach settle(). settle() records route and
 * state as a pair and emits changed(); the status sentences are built from that pair, and the
 * press handlers check m_route before emitting activated().
 */
#include "desktop/GlobalHotKey.h"

#include "desktop/HotKeyKde.h"
#include "desktop/HotKeyPortal.h"
#include "platform/FinderError.h"
#include "platform/GnomeShortcut.h"
#include "platform/KeyNames.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>

namespace {

// The variable is a colon-separated list, so "ubuntu:GNOME" gives two entries and the second
// matches. Whole entries are compared, ignoring case.
bool onGnome()
{
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':');
    return desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
}

QString shellQuoted(const QString &argument)
{
    static const QString safe = QStringLiteral("/._-+=:,@%");
    // An empty argument is not plain: it must come out as '' or the shell would drop it.
    bool plain = !argument.isEmpty();
    for (const QChar c : argument)
        plain = plain && (c.isLetterOrNumber() || safe.contains(c));
    if (plain)
        return argument;
    QString quoted = argument;
    // Nothing can be escaped inside single quotes, so each inner quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace

GlobalHotKey::GlobalHotKey(QObject *parent) : QObject(parent) { }

GlobalHotKey::~GlobalHotKey() = default;

QString GlobalHotKey::toggleCommand()
{
    return shellQuoted(QCoreApplication::applicationFilePath()) + QStringLiteral(" --toggle");
}

void GlobalHotKey::setKey(QKeyCombination key)
{
    m_key = key;
    m_state = State::Pending;
    // A later choice outruns an earlier one still asking a service.
    choose(key, ++m_attempt);
}

QCoro::Task<void> GlobalHotKey::choose(QKeyCombination key, int attempt)
{
    // After a co_await the object may be gone or a newer setKey() may have run. If attempt 1 is
    // suspended when a second key is set, m_attempt becomes 2 and attempt 1 stops at its next
    // check.
    QPointer<GlobalHotKey> self(this);
    auto current = [self, attempt] { return self && self->m_attempt == attempt; };
    // The route in use gives up the old key before another is asked for.
    m_x11.reset();

    if (!m_portal) {
        m_portal = std::make_unique<HotKeyPortal>();
        connect(m_portal.get(), &HotKeyPortal::activated, this, [this] {
            // The portal object stays alive when another route is chosen, so its signal counts
            // only while the portal is the route in use.
            if (m_route == Route::Portal)
                emit activated();
        });
    }
    const auto portal = co_await m_portal->bind(key, QGuiApplication::desktopFileName());
    if (!current())
        co_return;
    if (portal == HotKeyPortal::Outcome::Registered) {
        m_trigger = m_portal->trigger();
        // Destroying a KDE object that was listening makes its action inactive, which gives up the
        // key held there.
        m_kde.reset();
        settle(Route::Portal, State::Active);
        co_return;
    }

    if (!m_kde) {
        m_kde = std::make_unique<HotKeyKde>();
        connect(m_kde.get(), &HotKeyKde::activated, this, [this] {
            if (m_route == Route::Kde)
                emit activated();
        });
    }
    const auto kde = co_await m_kde->bind(key);
    if (!current())
        co_return;
    // Taken ends the search too: the service is running and has refused the key, so no X11 grab is
    // tried.
    if (kde != HotKeyKde::Outcome::Unavailable) {
        settle(Route::Kde, kde == HotKeyKde::Outcome::Registered ? State::Active : State::Taken);
        co_return;
    }
    m_kde.reset();

    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    m_offerGnome = !x11 && onGnome() && GnomeShortcut::available();
    if (m_offerGnome && Settings::value(QLatin1String(Settings::desktopShortcut)).toBool()) {
        // Written at the user's request: it follows the key.
        const QString error = writeDesktopShortcut(toggleCommand());
        // On success writeDesktopShortcut() has already settled the route, so nothing is left to
        // do here.
        if (error.isEmpty())
            co_return;
    }

    HotKey::Outcome outcome = HotKey::Outcome::Unavailable;
    m_x11 = HotKey::create(
            key,
            [self] {
                if (self && self->m_route == Route::X11)
                    emit self->activated();
            },
            &outcome);
    switch (outcome) {
    case HotKey::Outcome::Registered:
        settle(Route::X11, State::Active);
        break;
    case HotKey::Outcome::Taken:
        settle(Route::X11, State::Taken);
        break;
    case HotKey::Outcome::Unavailable:
        settle(Route::None, State::Unavailable);
        break;
    }
}

QString GlobalHotKey::writeDesktopShortcut(const QString &command)
{
    const QString accelerator = KeyNames::gtkAccelerator(m_key);
    if (accelerator.isEmpty())
        return tr("GNOME has no name for this key: choose another.");
    try {
        GnomeShortcut::write(accelerator, command);
    } catch (const FinderError &e) {
        return e.message;
    }
    // Saved only after the write succeeded; from then on choose() rewrites the shortcut whenever a
    // new key gets as far as the GNOME step.
    Settings::setValue(QLatin1String(Settings::desktopShortcut), true);
    m_x11.reset();
    settle(Route::Gnome, State::Active);
    return {};
}

void GlobalHotKey::settle(Route route, State state)
{
    m_route = route;
    m_state = state;
    emit changed();
}

QString GlobalHotKey::routeText() const
{
    const QString key = QKeySequence(m_key).toString(QKeySequence::NativeText);
    switch (m_state) {
    case State::Pending:
        return tr("Asking the desktop for %1…").arg(key);
    case State::Unavailable:
        return tr("This session gives apps no global key: make a shortcut of the desktop run \"orvane --toggle\".");
    case State::Taken:
    case State::Active:
        break;
    }
    switch (m_route) {
    case Route::Portal:
        // The portal may bind another trigger than the one asked for, so its own description is
        // preferred.
        return tr("%1 works everywhere, through the desktop's global shortcuts.")
                .arg(m_trigger.isEmpty() ? key : m_trigger);
    case Route::Kde:
        return tr("%1 works everywhere, through KDE's global shortcuts.").arg(key);
    case Route::Gnome:
        return tr("%1 works everywhere, through a GNOME keyboard shortcut that runs \"orvane --toggle\".").arg(key);
    case Route::X11:
        return tr("%1 works everywhere, through a key grab of the X11 session.").arg(key);
    case Route::None:
        break;
    }
    return {};
}

QString GlobalHotKey::problemText() const
{
    if (m_state != State::Taken)
        return {};
    return tr("%1 is taken by another app. Press another key combination.")
            .arg(QKeySequence(m_key).toString(QKeySequence::NativeText));
}
