#pragma once

#include <QDBusObjectPath>
#include <QKeyCombination>
#include <QObject>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

// The hot key through the desktop portal's global shortcuts
// (org.freedesktop.portal.GlobalShortcuts): the application registers its
// id, opens a session, binds one shortcut with the key as the preferred
// trigger (the desktop may ask the user, and has the last word), and hears
// each activation.
class HotKeyPortal : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Registered,
        Refused,     // the portal or the user declined
        Unavailable, // no portal with global shortcuts
    };

    explicit HotKeyPortal(QObject *parent = nullptr);
    ~HotKeyPortal() override; // closes the session

    // Binds `key` for the application `appId` (the basename of its .desktop
    // file). A new key closes the old session and opens another.
    QCoro::Task<Outcome> bind(QKeyCombination key, QString appId);
    // How the desktop describes the trigger it bound ("Ctrl+Shift+Space").
    QString trigger() const { return m_trigger; }

signals:
    void activated();
    void responded(); // a Request's answer arrived (m_response)

private slots:
    void response(uint code, const QVariantMap &results);
    void activatedBy(const QDBusObjectPath &session, const QString &shortcut, qulonglong timestamp,
                     const QVariantMap &options);

private:
    QCoro::Task<std::optional<QVariantMap>> request(QString method, QVariantList arguments, QString token);
    void closeSession();
    QString nextToken();
    // Listens for the Response of the request at `path` only (none: empty).
    void watchRequest(const QString &path);

    QString m_session;
    QString m_trigger;
    QString m_waitingOn;
    int m_tokens = 0;
    bool m_registered = false;
    std::optional<std::pair<uint, QVariantMap>> m_response;
};
