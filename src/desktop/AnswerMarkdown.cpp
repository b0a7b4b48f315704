#include "desktop/AnswerMarkdown.h"

#include <QRegularExpression>
#include <QTextDocument>

namespace {

// Does `line` (without leading white space) open a Markdown block?
bool opensBlock(const QString &line)
{
    static const QRegularExpression block(
            QStringLiteral(R"(^(#{1,6}(\s|$)|>|[-+*](\s|$)|\d{1,9}[.)](\s|$)|`{3,}|~{3,}|([-*_=]\s*){3,}$|\|))"));
    return block.match(line).hasMatch();
}

} // namespace

namespace AnswerMarkdown {

QString prepare(const QString &answer)
{
    QString text = answer;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    out.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        // Leading spaces would start a code block; non-breaking spaces keep
        // the indentation visible instead.
        qsizetype indent = 0;
        while (indent < line.size() && (line[indent] == QLatin1Char(' ') || line[indent] == QLatin1Char('\t')))
            ++indent;
        QString rest = line.mid(indent);
        if (opensBlock(rest)) {
            // A backslash escapes punctuation only: for "1." escape the dot.
            qsizetype at = 0;
            while (at < rest.size() && rest[at].isDigit())
                ++at;
            rest.insert(at, QLatin1Char('\\'));
        }
        QString prefix;
        for (qsizetype k = 0; k < indent; ++k)
            prefix += line[k] == QLatin1Char('\t') ? QString(4, QChar(0x00a0)) : QString(QChar(0x00a0));
        line = prefix + rest;
        out << line;
    }
    // A line followed by another non-empty line is joined to it with a line
    // separator: a line break inside the paragraph (Markdown's own hard
    // break would start a new block with paragraph spacing). Empty lines
    // keep separating paragraphs.
    QString joined;
    for (qsizetype i = 0; i < out.size(); ++i) {
        joined += out[i];
        if (i + 1 == out.size())
            break;
        const bool bothText = !out[i].trimmed().isEmpty() && !out[i + 1].trimmed().isEmpty();
        joined += bothText ? QChar(QChar::LineSeparator) : QChar(QLatin1Char('\n'));
    }
    return joined;
}

void render(QTextDocument &document, const QString &answer)
{
    document.setMarkdown(
            prepare(answer),
            QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectCommonMark | QTextDocument::MarkdownNoHTML));
    // The parser never refuses input, but if the rendering lost the text
    // altogether the plain answer is the honest fallback.
    if (document.isEmpty() && !answer.trimmed().isEmpty())
        document.setPlainText(answer);
}

} // namespace AnswerMarkdown
