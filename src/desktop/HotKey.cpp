/*
 * Grabs a key on the X root window and turns its presses into queued calls of a stored function.
 * The create() for Qt keys translates through x11Key(); the other one finds the keycode, grabs it
 * once per lock-key state and installs the object as a native event filter. From then on
 * nativeEventFilter() picks the matching presses out of the event stream, until the destructor
 * removes the filter and releases the grabs. The connection is borrowed from Qt, so a running
 * application on the xcb platform is needed.
 */
#include "desktop/HotKey.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <vector>

namespace {

// The X protocol's error code for a grab that conflicts with one held by another client.
constexpr std::uint8_t kBadAccess = 10;
constexpr xcb_keysym_t kNumLockSym = 0xff7f;

// The modifier bit that NumLock sets on this server (usually Mod2).
std::uint16_t numLockMask(xcb_connection_t *c, xcb_key_symbols_t *symbols)
{
    // The list ends with XCB_NO_SYMBOL and must be freed here. Without a NumLock key the mask is
    // 0, and create() then grabs no NumLock variants.
    xcb_keycode_t *numCodes = xcb_key_symbols_get_keycode(symbols, kNumLockSym);
    if (!numCodes)
        return 0;
    std::uint16_t mask = 0;
    auto *reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (reply) {
        // The table has eight rows, one per modifier bit, of perModifier keycodes each. With 4 per
        // row, a NumLock keycode at index 16 is in row 4, which gives the mask 1 << 4 = 0x10,
        // Mod2.
        const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8 && !mask; ++mod) {
            for (int i = 0; i < perModifier && !mask; ++i) {
                const xcb_keycode_t code = codes[mod * perModifier + i];
                // A zero keycode is an unused slot of the row and is skipped.
                for (xcb_keycode_t *n = numCodes; code && *n != XCB_NO_SYMBOL; ++n) {
                    if (*n == code) {
                        mask = std::uint16_t(1u << mod);
                        break;
                    }
                }
            }
        }
        free(reply);
    }
    free(numCodes);
    return mask;
}

} // namespace

std::unique_ptr<HotKey> HotKey::create(std::uint32_t keySym, std::uint16_t modifiers, std::function<void()> action,
                                       Outcome *outcome)
{
    auto report = [outcome](Outcome o) {
        if (outcome)
            *outcome = o;
    };
    // Under offscreen or Wayland there is no X connection; touching xcb then
    // would crash, so the hot key simply does not exist.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c) {
        report(Outcome::Unavailable);
        return nullptr;
    }
    const xcb_setup_t *setup = xcb_get_setup(c);
    // The iterator starts at the first screen, and the grab is made on that screen's root window
    // only.
    xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
    if (!screen || !symbols) {
        if (symbols)
            xcb_key_symbols_free(symbols);
        report(Outcome::Unavailable);
        return nullptr;
    }
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, keySym);
    // Looked up before the symbol table is freed, since both searches read it.
    const std::uint16_t numLock = numLockMask(c, symbols);
    xcb_key_symbols_free(symbols);
    if (!codes || codes[0] == XCB_NO_SYMBOL) {
        free(codes);
        report(Outcome::Unavailable);
        return nullptr;
    }
    // If several physical keys produce the symbol, only the first one is grabbed.
    const xcb_keycode_t keyCode = codes[0];
    free(codes);

    // A passive grab matches the exact modifier state, so CapsLock and
    // NumLock being on need grabs of their own.
    std::vector<std::uint16_t> variants{modifiers, std::uint16_t(modifiers | XCB_MOD_MASK_LOCK)};
    // With Ctrl+Shift (0x05), CapsLock 0x02 and NumLock 0x10, the grabbed states are 0x05, 0x07,
    // 0x15 and 0x17.
    if (numLock) {
        variants.push_back(modifiers | numLock);
        variants.push_back(modifiers | numLock | XCB_MOD_MASK_LOCK);
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t mods : variants)
        cookies.push_back(
                xcb_grab_key_checked(c, 1, screen->root, mods, keyCode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool taken = false;
    bool failed = false;
    // The requests were all sent before the first check, so the variants need not wait for the
    // server one by one. An error is allocated by xcb and freed here.
    for (auto cookie : cookies) {
        if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
            (error->error_code == kBadAccess ? taken : failed) = true;
            free(error);
        }
    }
    if (taken || failed) {
        // Keep no half grab: release the variants that did succeed.
        for (std::uint16_t mods : variants)
            xcb_ungrab_key(c, keyCode, screen->root, mods);
        xcb_flush(c);
        report(taken ? Outcome::Taken : Outcome::Unavailable);
        return nullptr;
    }
    xcb_flush(c);

    std::unique_ptr<HotKey> hotKey(new HotKey);
    hotKey->m_action = std::move(action);
    hotKey->m_connection = c;
    hotKey->m_root = screen->root;
    hotKey->m_keyCode = keyCode;
    hotKey->m_modifiers = modifiers;
    hotKey->m_grabbed = variants;
    // Installed last, when the fields the filter compares against are filled in.
    QCoreApplication::instance()->installNativeEventFilter(hotKey.get());
    report(Outcome::Registered);
    return hotKey;
}

// On failure the two output parameters are left untouched. Shift, Control, Alt and Meta are
// translated; other Qt modifiers are ignored.
bool HotKey::x11Key(QKeyCombination key, std::uint32_t *keySym, std::uint16_t *modifiers)
{
    const int code = int(key.key());
    std::uint32_t sym = 0;
    // Letters are tested before the Latin-1 range, which contains them too. Qt::Key_K is 0x4b, so
    // the keysym is 0x4b - 0x41 + 0x61 = 0x6b, the small k.
    if (code >= Qt::Key_A && code <= Qt::Key_Z)
        sym = std::uint32_t(code - Qt::Key_A + 'a'); // the unshifted letter
    else if (code >= 0x20 && code <= 0xff)
        sym = std::uint32_t(code); // Latin-1: the keysym is the character
    else if (code >= Qt::Key_F1 && code <= Qt::Key_F35)
        sym = std::uint32_t(0xffbe + (code - Qt::Key_F1));
    else {
        static const QHash<int, std::uint32_t> named{
                {Qt::Key_Escape, 0xff1b}, {Qt::Key_Tab, 0xff09},      {Qt::Key_Backspace, 0xff08},
                {Qt::Key_Return, 0xff0d}, {Qt::Key_Enter, 0xff8d},    {Qt::Key_Insert, 0xff63},
                {Qt::Key_Delete, 0xffff}, {Qt::Key_Pause, 0xff13},    {Qt::Key_Print, 0xff61},
                {Qt::Key_Home, 0xff50},   {Qt::Key_End, 0xff57},      {Qt::Key_Left, 0xff51},
                {Qt::Key_Up, 0xff52},     {Qt::Key_Right, 0xff53},    {Qt::Key_Down, 0xff54},
                {Qt::Key_PageUp, 0xff55}, {Qt::Key_PageDown, 0xff56},
        };
        // Zero stands for a key without an entry and makes the function return false.
        sym = named.value(code, 0);
    }
    if (!sym)
        return false;
    const Qt::KeyboardModifiers mods = key.keyboardModifiers();
    std::uint16_t mask = 0;
    if (mods & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (mods & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (mods & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (mods & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    *keySym = sym;
    *modifiers = mask;
    return true;
}

std::unique_ptr<HotKey> HotKey::create(QKeyCombination key, std::function<void()> action, Outcome *outcome)
{
    std::uint32_t sym = 0;
    std::uint16_t mods = 0;
    if (!x11Key(key, &sym, &mods)) {
        if (outcome)
            *outcome = Outcome::Unavailable;
        return nullptr;
    }
    return create(sym, mods, std::move(action), outcome);
}

HotKey::~HotKey()
{
    // The application object may already be gone when the hot key is destroyed.
    if (auto *app = QCoreApplication::instance())
        app->removeNativeEventFilter(this);
    // A key given up (the user chose another) goes back to the other apps.
    auto *c = static_cast<xcb_connection_t *>(m_connection);
    for (std::uint16_t mods : m_grabbed)
        xcb_ungrab_key(c, m_keyCode, m_root, mods);
    // The ungrab requests wait in xcb's output buffer until it is flushed; without this the key
    // could stay held for a while.
    if (c)
        xcb_flush(c);
}

// The action is queued with this object as its context, so a call still waiting when the hot key
// is destroyed is dropped.
bool HotKey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto *event = static_cast<xcb_generic_event_t *>(message);
    // The top bit only marks an event sent by another client, so it is masked off before the type
    // is compared.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto *press = reinterpret_cast<xcb_key_press_event_t *>(event);
    // The lock keys are left out, so each grabbed variant compares equal to m_modifiers: a press
    // with state 0x17 gives 0x17 & 0x4d = 0x05, Ctrl+Shift.
    constexpr std::uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    if (press->detail != m_keyCode || press->root != m_root || press->event != m_root
        || (press->state & relevant) != m_modifiers)
        return false;
    // Run the action after the native event has been dispatched, so that
    // showing a window never re-enters the event source mid-event.
    if (m_action)
        QMetaObject::invokeMethod(this, m_action, Qt::QueuedConnection);
    // True stops Qt from handling this press any further.
    return true;
}
