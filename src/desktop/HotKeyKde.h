#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The hot key through KDE's global shortcut service (kglobalaccel over
// D-Bus), which serves Plasma's X11 and Wayland sessions alike: Orvane
// registers one action, asks for the key, and hears each press.
class HotKeyKde : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Registered,
        Taken,       // another application's shortcut holds the key
        Unavailable, // no kglobalaccel on the session bus
    };

    explicit HotKeyKde(QObject *parent = nullptr);
    // Tells the service that nobody listens for the key any more.
    ~HotKeyKde() override;

    // Registers the action and asks for `key`.
    QCoro::Task<Outcome> bind(QKeyCombination key);

signals:
    void activated();

private slots:
    void pressed(const QString &component, const QString &shortcut, qlonglong timestamp);

private:
    // Hears the presses of the component at `component` (an object path).
    void listenOn(const QString &component);

    QStringList m_action;
    QString m_component;
    bool m_listening = false;
};
