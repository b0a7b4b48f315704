#pragma once

#include <QString>

// Text for a terminal that came from elsewhere (a model may echo a file's
// bytes): control characters other than line feed and tab, and whole escape
// sequences, are dropped, so the text cannot move the cursor, retitle the
// window, rewrite what was printed before or send keys back.
namespace TerminalText {

QString printable(const QString &text);

} // namespace TerminalText
