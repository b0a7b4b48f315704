#include "desktop/AnswerMarkdown.h"

#include <QImage>
#include <QList>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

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
    // Whatever the layout asks for before the images are gone gets an empty
    // picture, never a file: a named pipe would block, and any readable
    // image would be shown.
    document.setResourceProvider([](const QUrl &) { return QVariant(QImage()); });
    document.setMarkdown(
            prepare(answer),
            QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectCommonMark | QTextDocument::MarkdownNoHTML));
    // The parser never refuses input, but if the rendering lost the text
    // altogether the plain answer is the honest fallback.
    if (document.isEmpty() && !answer.trimmed().isEmpty())
        document.setPlainText(answer);

    struct Image {
        int position;
        int length;
        QString alt;
    };
    QList<Image> images;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextFragment f = it.fragment(); f.charFormat().isImageFormat())
                images.append({f.position(), f.length(), f.charFormat().stringProperty(QTextFormat::ImageAltText)});
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + it->length, QTextCursor::KeepAnchor);
        // One character per image: the alternative text stands for each.
        cursor.insertText(it->alt.repeated(it->length), QTextCharFormat());
    }
}

bool opensLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") && !url.hasQuery() && !url.path().isEmpty();
}

} // namespace AnswerMarkdown
