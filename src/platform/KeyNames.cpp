/*
 * Spells a Qt key combination in two textual forms. Both start from keysymName() and add the
 * modifiers in a fixed order, so equal combinations give equal text. A key without a name yields
 * an empty string from either, never the modifiers alone.
 */
#include "platform/KeyNames.h"

#include <QHash>

QString KeyNames::keysymName(Qt::Key key)
{
    const int code = int(key);
    // Qt's codes for letters and digits are their ASCII codes, so the code converts straight to a
    // character: Key_K is 0x4B, "K", which becomes "k". Lowering leaves digits as they are.
    if ((code >= Qt::Key_A && code <= Qt::Key_Z) || (code >= Qt::Key_0 && code <= Qt::Key_9))
        return QString(QChar(code)).toLower();
    // The function keys have consecutive codes: Key_F12 lies 11 above Key_F1, and adding 1 gives
    // F12.
    if (code >= Qt::Key_F1 && code <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(code - Qt::Key_F1 + 1);
    // Built once, on the first call that gets this far. Case matters in keysym names: "space" but
    // "Escape".
    static const QHash<int, QString> named{
            {Qt::Key_Space, QStringLiteral("space")},
            {Qt::Key_Comma, QStringLiteral("comma")},
            {Qt::Key_Period, QStringLiteral("period")},
            {Qt::Key_Slash, QStringLiteral("slash")},
            {Qt::Key_Backslash, QStringLiteral("backslash")},
            {Qt::Key_Semicolon, QStringLiteral("semicolon")},
            {Qt::Key_Apostrophe, QStringLiteral("apostrophe")},
            {Qt::Key_Minus, QStringLiteral("minus")},
            {Qt::Key_Equal, QStringLiteral("equal")},
            {Qt::Key_BracketLeft, QStringLiteral("bracketleft")},
            {Qt::Key_BracketRight, QStringLiteral("bracketright")},
            {Qt::Key_QuoteLeft, QStringLiteral("grave")},
            {Qt::Key_Escape, QStringLiteral("Escape")},
            {Qt::Key_Tab, QStringLiteral("Tab")},
            {Qt::Key_Return, QStringLiteral("Return")},
            {Qt::Key_Insert, QStringLiteral("Insert")},
            {Qt::Key_Delete, QStringLiteral("Delete")},
            {Qt::Key_Home, QStringLiteral("Home")},
            {Qt::Key_End, QStringLiteral("End")},
            {Qt::Key_PageUp, QStringLiteral("Page_Up")},
            {Qt::Key_PageDown, QStringLiteral("Page_Down")},
            {Qt::Key_Left, QStringLiteral("Left")},
            {Qt::Key_Right, QStringLiteral("Right")},
            {Qt::Key_Up, QStringLiteral("Up")},
            {Qt::Key_Down, QStringLiteral("Down")},
            {Qt::Key_Pause, QStringLiteral("Pause")},
            {Qt::Key_Print, QStringLiteral("Print")},
    };
    // A key missing from the table gives an empty string, which callers take as "cannot be
    // written".
    return named.value(code);
}

QString KeyNames::gtkAccelerator(QKeyCombination key)
{
    const QString name = keysymName(key.key());
    if (name.isEmpty())
        return {};
    const Qt::KeyboardModifiers mods = key.keyboardModifiers();
    QString text;
    if (mods & Qt::ShiftModifier)
        text += QStringLiteral("<Shift>");
    if (mods & Qt::ControlModifier)
        text += QStringLiteral("<Control>");
    if (mods & Qt::AltModifier)
        text += QStringLiteral("<Alt>");
    // Qt's Meta is the Super key on Linux, so Meta+Alt+F2 gives <Alt><Super>F2.
    if (mods & Qt::MetaModifier)
        text += QStringLiteral("<Super>");
    return text + name;
}

// Unlike gtkAccelerator(), this puts Control first and joins with plus signs: Ctrl+Alt+K gives
// CTRL+ALT+k. The Super key is called LOGO here.
QString KeyNames::shortcutTrigger(QKeyCombination key)
{
    const QString name = keysymName(key.key());
    if (name.isEmpty())
        return {};
    const Qt::KeyboardModifiers mods = key.keyboardModifiers();
    QStringList parts;
    if (mods & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (mods & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (mods & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (mods & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << name;
    return parts.join(u'+');
}
