#pragma once

#include "desktop/HotKey.h"

#include <QKeyCombination>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class HotKeyKde;
class HotKeyPortal;

// The global hot key by whatever route the session offers, in this order:
// the desktop portal's global shortcuts; KDE's kglobalaccel; on GNOME the
// desktop's own custom shortcut running `orvane --toggle` (once the user
// asked for it); on X11 a key grab. Each press emits activated(), except on
// the GNOME route, where the shortcut starts `orvane --toggle`.
class GlobalHotKey : public QObject {
    Q_OBJECT
public:
    enum class Route { None, Portal, Kde, Gnome, X11 };
    Q_ENUM(Route)
    enum class State {
        Pending,     // the routes are being tried
        Active,      // the key works
        Taken,       // the key is another application's; the route is the one that said so
        Unavailable, // no route here
    };
    Q_ENUM(State)

    explicit GlobalHotKey(QObject *parent = nullptr);
    ~GlobalHotKey() override;

    // Takes `key`, trying the routes in order; changed() tells the outcome.
    void setKey(QKeyCombination key);
    QKeyCombination key() const { return m_key; }
    Route route() const { return m_route; }
    State state() const { return m_state; }
    // Whether the desktop's own shortcut can be written here (GNOME, with no
    // other route working).
    bool offersDesktopShortcut() const { return m_offerGnome; }
    // Writes GNOME's custom shortcut running `command`, then takes that
    // route. The sentence to show when it failed, else empty.
    QString writeDesktopShortcut(const QString &command);

    // The sentence Preferences shows about the route, and the one about a
    // problem (empty when there is none).
    QString routeText() const;
    QString problemText() const;

    // `orvane --toggle`, quoted for a desktop's command line.
    static QString toggleCommand();

signals:
    void activated();
    void changed();

private:
    QCoro::Task<void> choose(QKeyCombination key, int attempt);
    void settle(Route route, State state);

    QKeyCombination m_key;
    Route m_route = Route::None;
    State m_state = State::Pending;
    bool m_offerGnome = false;
    int m_attempt = 0;
    QString m_trigger;
    std::unique_ptr<HotKeyPortal> m_portal;
    std::unique_ptr<HotKeyKde> m_kde;
    std::unique_ptr<HotKey> m_x11;
};
