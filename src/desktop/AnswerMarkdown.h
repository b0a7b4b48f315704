#pragma once

#include <QString>

class QTextDocument;

// The agent's answer as rich text: inline Markdown only (bold, italics, code
// spans, links), with the answer's own line breaks, paragraphs and
// indentation kept as they are. Block syntax (headings, lists, quotes, code
// blocks) stays literal text, and raw HTML is never interpreted.
namespace AnswerMarkdown {

// The Markdown that renders `answer` that way.
QString prepare(const QString &answer);

// Fills `document` with the rendered answer, or with the plain text when the
// Markdown does not render.
void render(QTextDocument &document, const QString &answer);

} // namespace AnswerMarkdown
