/*
 * Drives a real GlobalHotKey against live counterparts and checks the route it settles on, its
 * state, and that the key reaches the activated signal. Grabbing or binding finishes
 * asynchronously, so a case sets the key, waits for the state to leave Pending and only then reads
 * the route. The cases share one display and one session bus, so the KDE and portal cases take
 * their service off the bus at the end; one left behind could change the route a later case gets.
 * Their hot keys live in an inner scope that closes while the service is still there.
 */
#include "desktop/GlobalHotKey.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <memory>

namespace {

// An upper limit only: the QTRY macros return as soon as their condition holds, so the large value
// costs time just when something fails.
constexpr int kWaitMs = 30000;

// The checks in here return from this function, not from the calling case. After a failure the
// case still goes on to its own wait for the signal.
void press(const QString &keys)
{
    QProcess xdotool;
    // Without a window argument xdotool injects the keys through the X server's XTEST extension,
    // so they meet passive grabs as typed keys do.
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("key"), keys});
    QVERIFY(xdotool.waitForFinished(kWaitMs));
    QCOMPARE(xdotool.exitCode(), 0);
}

// Another X client, holding grabs as another application would.
struct OtherClient {
    // It needs a connection of its own, because the server refuses a grab only when a different
    // client holds the same combination.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    // Must stay declared after c, since members are initialised in that order and this reads the
    // connection's setup.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // Closing the connection also makes the server drop every grab this client made.
    ~OtherClient() { xcb_disconnect(c); }

    // Grabs the key of `keySym` with Ctrl+Alt; false when another client has it.
    bool grab(std::uint32_t keySym)
    {
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
        // The returned list is allocated for the caller, hence the free below; it is null when no
        // key carries the symbol.
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keySym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        free(codes);
        xcb_key_symbols_free(symbols);
        // The checked form keeps a refusal for xcb_request_check, which waits for the server's
        // verdict. The unchecked form would send the error to the event queue and grab could not
        // tell the outcome.
        auto cookie = xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, code, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t *error = xcb_request_check(c, cookie);
        free(error);
        return !error;
    }
};

const QKeyCombination ctrlAlt(Qt::Key key)
{
    return QKeyCombination(Qt::ControlModifier | Qt::AltModifier, key);
}

// True for every final state, Taken and Unavailable included, so callers still check which one it
// is. The cases call it right after setKey and rely on the old key's result no longer showing by
// then.
bool settled(const GlobalHotKey &hotKey)
{
    return hotKey.state() != GlobalHotKey::State::Pending;
}

} // namespace

// Counts the signals it is connected to.
class Sentinel : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    // Takes no arguments although Activated carries four: Qt D-Bus lets a slot leave out trailing
    // parameters.
    void seen() { ++count; }
};

// A desktop portal with global shortcuts, as its documentation describes
// it, on a connection of its own: it answers each request with a Response
// signal on the request's path, and sends Activated when told.
class FakePortal : public QDBusVirtualObject {
public:
    explicit FakePortal(bool refuse) : m_refuse(refuse) { }

    // A named connection has its own unique name on the bus, so the hot key, which is not given
    // this connection, talks to the portal as to another process.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    QStringList calls;
    QString appId;
    QString session;
    QString preferredTrigger;

    QString introspect(const QString &) const override { return {}; }

    // Returning false tells Qt D-Bus that the call was not handled, and the caller then gets an
    // error reply.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        calls << member;
        const QVariantList args = message.arguments();
        if (member == QLatin1String("Register")) {
            // The call was logged above, so a first Register sees a size of 1. If Get came before
            // it, calls holds Get and Register, the size is 2 and registration fails. That
            // enforces registering once and before any other call.
            if (!appId.isEmpty() || calls.size() > 1)
                return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                                                QStringLiteral("already registered")));
            appId = args.value(0).toString();
            return connection.send(message.createReply());
        }
        // Every property read gets the same answer, an unsigned 1 wrapped in a variant as
        // Properties.Get requires, whichever property was named.
        if (member == QLatin1String("Get"))
            return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        // Portal paths hold the caller's unique name without its colon and with dots replaced:
        // ":1.42" becomes "1_42". The caller can thus work out the request path itself and listen
        // there before it calls.
        const QString sender = message.service().mid(1).replace(u'.', u'_');
        auto requestPath = [&](const QVariantMap &options) {
            return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                    .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        };
        if (member == QLatin1String("CreateSession")) {
            // Nested maps arrive as undecoded QDBusArgument values, so they need qdbus_cast to
            // become a QVariantMap.
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
            session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                              .arg(sender, options.value(QStringLiteral("session_handle_token")).toString());
            const QString request = requestPath(options);
            // The method reply goes out before the Response signal, and the bus keeps that order
            // for one sender.
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            respond(request, 0, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (member == QLatin1String("BindShortcuts")) {
            // Has to be const: beginStructure is overloaded, and on a non-const argument the
            // writing version would be chosen.
            const QDBusArgument shortcuts = args.value(1).value<QDBusArgument>();
            shortcuts.beginArray();
            while (!shortcuts.atEnd()) {
                QString id;
                QVariantMap properties;
                shortcuts.beginStructure();
                shortcuts >> id >> properties;
                shortcuts.endStructure();
                // Overwritten on each pass, so with several shortcuts the last one's trigger would
                // remain.
                preferredTrigger = properties.value(QStringLiteral("preferred_trigger")).toString();
            }
            shortcuts.endArray();
            const QString request = requestPath(qdbus_cast<QVariantMap>(args.value(3)));
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            // Only the binding can be refused; the session before it is always granted. In a
            // portal Response, 0 means success and any other code means no result.
            respond(request, m_refuse ? 1 : 0, {});
            return true;
        }
        if (member == QLatin1String("Close"))
            return connection.send(message.createReply());
        return false;
    }

    // The signal names no receiver, so the bus hands it to every matching listener: the hot key
    // and the Sentinel alike.
    void activate(const QString &sessionPath, const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                         QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(1) << QVariantMap();
        bus.send(signal);
    }

private:
    void respond(const QString &request, uint code, const QVariantMap &results)
    {
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << code << results;
        bus.send(signal);
    }

    bool m_refuse;
};

// Each route of the hot key against the component that serves it: an X11
// server (Xvfb, keys from xdotool), KDE's kglobalaccel5 daemon, and a
// portal service speaking the documented interface.
class HotKeyRoutesTest : public QObject {
    Q_OBJECT

private slots:
    void x11Grab()
    {
        GlobalHotKey hotKey;
        QSignalSpy activated(&hotKey, &GlobalHotKey::activated);
        hotKey.setKey(ctrlAlt(Qt::Key_K));
        QTRY_VERIFY_WITH_TIMEOUT(settled(hotKey), kWaitMs);
        QCOMPARE(hotKey.route(), GlobalHotKey::Route::X11);
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        press(QStringLiteral("ctrl+alt+k"));
        QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, kWaitMs);

        // A key that another application holds says so.
        OtherClient other;
        // For Latin letters the X key symbol equals the character code, so a plain 'j' works. The
        // grab must precede setKey, or the hot key would win it.
        QVERIFY(other.grab('j'));
        hotKey.setKey(ctrlAlt(Qt::Key_J));
        QTRY_VERIFY_WITH_TIMEOUT(settled(hotKey), kWaitMs);
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Taken);
        QVERIFY(hotKey.problemText().contains(QStringLiteral("taken by another app")));

        // The key given up goes back to the other applications.
        hotKey.setKey(ctrlAlt(Qt::Key_L));
        QTRY_VERIFY_WITH_TIMEOUT(settled(hotKey), kWaitMs);
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        // Succeeds only if the hot key really released K; the refused grab of L then shows that it
        // holds the new key at the server.
        QVERIFY(other.grab('k'));
        QVERIFY(!other.grab('l'));
    }

    void kdeGlobalShortcuts()
    {
        QProcess daemon;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Overrides whatever platform the test itself runs with, so that the daemon works on the
        // same X server that xdotool types into.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        daemon.setProcessEnvironment(env);
        daemon.start(QStringLiteral("kglobalaccel5"), {});
        QVERIFY2(daemon.waitForStarted(kWaitMs), qPrintable(daemon.errorString()));
        auto *names = QDBusConnection::sessionBus().interface();
        // A started process has not necessarily claimed its bus name yet, and a hot key set too
        // early could miss the KDE route.
        QTRY_VERIFY_WITH_TIMEOUT(names->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel")), kWaitMs);

        {
            GlobalHotKey hotKey;
            QSignalSpy activated(&hotKey, &GlobalHotKey::activated);
            hotKey.setKey(ctrlAlt(Qt::Key_M));
            QTRY_VERIFY_WITH_TIMEOUT(settled(hotKey), kWaitMs);
            QCOMPARE(hotKey.route(), GlobalHotKey::Route::Kde);
            QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
            press(QStringLiteral("ctrl+alt+m"));
            QTRY_COMPARE_WITH_TIMEOUT(activated.size(), 1, kWaitMs);

            // Another application's shortcut holds Ctrl+Alt+N.
            const QStringList other{"other", "run", "Other", "Run"};
            auto call = [](const QString &method, const QVariantList &arguments) {
                QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"),
                                                                QStringLiteral("/kglobalaccel"),
                                                                QStringLiteral("org.kde.KGlobalAccel"), method);
                m.setArguments(arguments);
                return QDBusConnection::sessionBus().call(m, QDBus::Block, kWaitMs);
            };
            // The daemon has to know the action before setShortcut can give it a key.
            QCOMPARE(call(QStringLiteral("doRegister"), {other}).type(), QDBusMessage::ReplyMessage);
            // Keys travel as plain integers of modifiers plus key: Ctrl 0x04000000, Alt 0x08000000
            // and N 0x4e make 0x0c00004e.
            QCOMPARE(call(QStringLiteral("setShortcut"),
                          {other, QVariant::fromValue(QList<int>{ctrlAlt(Qt::Key_N).toCombined()}), 6u})
                             .type(),
                     QDBusMessage::ReplyMessage);
            hotKey.setKey(ctrlAlt(Qt::Key_N));
            QTRY_VERIFY_WITH_TIMEOUT(settled(hotKey), kWaitMs);
            // A taken key does not send the hot key on to another route; it stays with KDE and
            // reports the conflict.
            QCOMPARE(hotKey.route(), GlobalHotKey::Route::Kde);
            QCOMPARE(hotKey.state(), GlobalHotKey::State::Taken);
        }
        daemon.terminate();
        QVERIFY(daemon.waitForFinished(kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!names->isServiceRegistered(QStringLiteral("org.kde.kglobalaccel")), kWaitMs);
    }

    void portal_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::newRow("bound") << false;
        QTest::newRow("refused") << true;
    }

    void portal()
    {
        QFETCH(bool, refuse);
        FakePortal portal(refuse);
        // SubPath sends calls on the session and request paths below this one to the same handler,
        // which is how Close arrives.
        QVERIFY(portal.bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                                 QDBusConnection::SubPath));
        QVERIFY(portal.bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        // The id that Register receives is expected to be this name, so it is set before the hot
        // key exists.
        QGuiApplication::setDesktopFileName(QStringLiteral("orvane"));
        {
            GlobalHotKey hotKey;
            QSignalSpy activated(&hotKey, &GlobalHotKey::activated);
            hotKey.setKey(ctrlAlt(Qt::Key_P));
            QTRY_VERIFY_WITH_TIMEOUT(settled(hotKey), kWaitMs);
            // The id comes first, then the session and the shortcut.
            QCOMPARE(portal.appId, QStringLiteral("orvane"));
            QCOMPARE(portal.calls.mid(0, 1), QStringList{"Register"});
            QVERIFY(portal.calls.contains(QStringLiteral("BindShortcuts")));
            QCOMPARE(portal.preferredTrigger, QStringLiteral("CTRL+ALT+p"));
            if (refuse) {
                // A refusal leaves the next route to try: here the X11 grab.
                QCOMPARE(hotKey.route(), GlobalHotKey::Route::X11);
            } else {
                QCOMPARE(hotKey.route(), GlobalHotKey::Route::Portal);
                QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
                // Another session's activation is not ours. The bus keeps
                // the order: once the last one is here, all were handled.
                Sentinel sentinel;
                // The empty service name accepts any sender. The slot is given as a string because
                // QDBusConnection::connect takes no function pointers.
                QDBusConnection::sessionBus().connect(QString(), QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                      QStringLiteral("Activated"), &sentinel, SLOT(seen()));
                portal.activate(portal.session + QStringLiteral("_other"), QStringLiteral("toggle"));
                portal.activate(portal.session, QStringLiteral("toggle"));
                QTRY_COMPARE_WITH_TIMEOUT(sentinel.count, 2, kWaitMs);
                // Two signals were delivered and one counted; a hot key that ignored the session
                // path would show 2.
                QCOMPARE(activated.size(), 1);
            }
        }
        // The named connection outlives the FakePortal, and the next row gets the same one back,
        // so the name and path must be free again.
        portal.bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portal.bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }
};

QTEST_MAIN(HotKeyRoutesTest)
#include "HotKeyRoutesTest.moc"
