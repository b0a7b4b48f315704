#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeyCombination>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A global hot key: an X11 passive grab of one key with a modifier set on the
// root window. Each press calls the action on the main thread. Once made, a
// HotKey holds its grab until it is destroyed.
class HotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    enum class Outcome {
        Registered,
        Taken,       // another client holds the grab (BadAccess)
        Unavailable, // no X11 connection (Wayland, offscreen)
    };

    // keySym is an X keysym (0x20 for space); modifiers an X modifier mask
    // (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL). Gives nothing when the
    // combination cannot be grabbed; outcome, when given, says why.
    static std::unique_ptr<HotKey> create(std::uint32_t keySym, std::uint16_t modifiers, std::function<void()> action,
                                          Outcome *outcome = nullptr);
    // The same for a Qt key combination; Unavailable for a key that has no
    // X keysym here.
    static std::unique_ptr<HotKey> create(QKeyCombination key, std::function<void()> action,
                                          Outcome *outcome = nullptr);
    // The X keysym and modifier mask of a Qt key combination; false when it
    // has none (a key outside Latin-1 and the function keys).
    static bool x11Key(QKeyCombination key, std::uint32_t *keySym, std::uint16_t *modifiers);
    ~HotKey() override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    HotKey() = default;

    std::function<void()> m_action;
    void *m_connection = nullptr; // xcb_connection_t, owned by Qt
    std::uint32_t m_root = 0;
    std::uint8_t m_keyCode = 0;
    std::uint16_t m_modifiers = 0;
    std::vector<std::uint16_t> m_grabbed; // the modifier states grabbed
};
