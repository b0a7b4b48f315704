#pragma once

#include <QString>

class QTextDocument;
class QUrl;

// The agent's answer as rich text: inline Markdown only (bold, italics, code
// spans, links), with the answer's own line breaks, paragraphs and
// indentation kept as they are. Block syntax (headings, lists, quotes, code
// blocks) stays literal text, and raw HTML is never interpreted.
namespace AnswerMarkdown {

// The Markdown that renders `answer` that way.
QString prepare(const QString &answer);

// Fills `document` with the rendered answer, or with the plain text when the
// Markdown does not render. The answer never loads anything: an image shows
// as its alternative text.
void render(QTextDocument &document, const QString &answer);

// Whether a link in the answer may be opened: web pages, and mail addresses
// without a query (which could fill in a message's body or attachments).
bool opensLink(const QUrl &url);

} // namespace AnswerMarkdown
