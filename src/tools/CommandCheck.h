#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Decides whether a shell line is a plain read-only pipeline of allowed
// programs. Stricter than the shell on purpose: whatever could chain
// commands, redirect, substitute or expand variables is refused outright.
// Depends on Qt Core only, so the fuzzer can compile it on its own.
namespace CommandCheck {

// The 13 programs a line may run, by bare name.
const QSet<QString> &programs();

// The line split into pipeline stages of words, quotes removed; or the
// sentence of the first refusal the scan met (a forbidden character or an
// unclosed quote). Stage contents are not judged here.
struct Scan {
    QList<QStringList> stages;
    // Per stage and word: whether bash may expand the word into file names
    // that begin with "-" (an unquoted *, ? or [ with nothing, or only a word
    // beginning with "-", before it). Such a name reaches the program as an
    // option: a file called "-ooutput" turns `sort *` into `sort -ooutput`.
    QList<QList<bool>> mayExpandToOption;
    std::optional<QString> refusal;
};
Scan scan(const QString &line);

// None when the line may run, else the sentence that tells the agent why not.
std::optional<QString> refusal(const QString &line);

// The option or operand of `program` that writes or runs something, if any.
std::optional<QString> writingFlag(const QString &program, const QStringList &words);

// Where the operands-only part of `words` begins: after the "--" that ends
// the options, or words.size() when none does.
qsizetype optionsEnd(const QString &program, const QStringList &words);

} // namespace CommandCheck
