/*
 * Copies text in one pass, dropping control characters and escape sequences. Each sequence branch
 * moves the index to the sequence's last character, and the loop's own increment then steps past
 * it. A sequence that is cut off swallows the rest of the text.
 */
#include "platform/TerminalText.h"

namespace {

bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\n' && c != u'\t') || (c >= 0x7F && c <= 0x9F);
}

} // namespace

QString TerminalText::printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == 0x9B) { // the one-character CSI
            ++i;
            while (i < n && !(text.at(i).unicode() >= 0x40 && text.at(i).unicode() <= 0x7E))
                ++i;
            continue;
        }
        // An ESC that ends the text has no next character to classify; it falls through to
        // isControl(), which drops it.
        if (c == 0x1B && i + 1 < n) {
            const char16_t kind = text.at(i + 1).unicode();
            if (kind == u'[') {
                // CSI: parameters and intermediates, then one final byte.
                i += 2;
                // In ESC[31mred the scan starts at index 2 and stops at the m, index 4, so copying
                // resumes with the r.
                while (i < n && !(text.at(i).unicode() >= 0x40 && text.at(i).unicode() <= 0x7E))
                    ++i;
            } else if (kind == u']' || kind == u'P' || kind == u'X' || kind == u'^' || kind == u'_') {
                // A string: up to BEL or ST (ESC \).
                i += 2;
                while (i < n && text.at(i).unicode() != 0x07
                       && !(text.at(i).unicode() == 0x1B && i + 1 < n && text.at(i + 1) == u'\\'))
                    ++i;
                // Stopped at ST's ESC, so step onto its backslash too; BEL is a single character.
                if (i < n && text.at(i).unicode() == 0x1B)
                    ++i;
            } else {
                ++i; // a two-character sequence
            }
            continue;
        }
        if (!isControl(c))
            out.append(text.at(i));
    }
    return out;
}
