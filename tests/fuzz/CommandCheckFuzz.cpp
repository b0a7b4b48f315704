// libFuzzer target for CommandCheck::refusal. Beyond "no crash" it asserts
// what a line the check lets through must look like, judged by a second,
// independent reading of the line:
// - outside quotes it holds none of the refused characters, inside double
//   quotes none of $ ` \, and every quote is closed;
// - every stage starts with one of the allowed programs;
// - sort has no option that writes, fills a folder with temporary files or
//   runs a program (also as a GNU abbreviation), file none that compiles,
//   decompresses or changes file times, uniq no file operand and no second
//   operand, and none of the three a word before the end of its options
//   ("--") that bash could expand into a name beginning "-";
// - the check's own split into stages and words is the same.
#include "tools/CommandCheck.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &line)
{
    std::fprintf(stderr, "property broken: %s\nline: %s\n", what, line.toUtf8().constData());
    std::abort();
}

bool allowed(const QString &program)
{
    static const QStringList names{"mdfind", "mdls", "ls",   "stat", "file", "du", "grep",
                                   "head",   "tail", "sort", "uniq", "wc",   "cut"};
    return names.contains(program);
}

struct Word {
    QString text;
    bool globbed = false; // an unquoted *, ? or [ with nothing or "-..." before it
};

// A plain reading of an accepted line: quote state, stages and words.
QList<QList<Word>> reread(const QString &line)
{
    static const QString refused = QStringLiteral(";&><()$`\\{}\n\r");
    QList<QList<Word>> stages{{}};
    Word word;
    bool inWord = false;
    char quote = 0;
    for (QChar c : line) {
        if (quote) {
            if (c.unicode() == quote)
                quote = 0;
            else if (quote == '"' && QStringLiteral("$`\\").contains(c))
                fail("$, ` or \\ inside double quotes", line);
            else
                word.text += c;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = char(c.unicode());
            inWord = true;
        } else if (c == u' ' || c == u'\t' || c == u'|') {
            if (inWord)
                stages.last() << word;
            word = Word();
            inWord = false;
            if (c == u'|')
                stages.append(QList<Word>());
        } else if (refused.contains(c)) {
            fail("refused character outside quotes", line);
        } else {
            if ((c == u'*' || c == u'?' || c == u'[') && (word.text.isEmpty() || word.text.startsWith(u'-')))
                word.globbed = true;
            word.text += c;
            inWord = true;
        }
    }
    if (quote)
        fail("unclosed quote", line);
    if (inWord)
        stages.last() << word;
    return stages;
}

// Whether an option word may take the next word as its value (GNU: a short
// option with a value at the end of a cluster, or any abbreviation of a long
// option with a value, written without "=").
bool takesNextWord(const QString &program, const QString &w)
{
    static const QHash<QString, QPair<QString, QStringList>> withValue{
            {"sort",
             {"kSotTy",
              {"batch-size", "buffer-size", "compress-program", "field-separator", "files0-from", "key", "output",
               "parallel", "random-source", "sort", "temporary-directory"}}},
            {"file", {"eFfmP", {"exclude", "exclude-quiet", "files-from", "magic-file", "parameter", "separator"}}},
            {"uniq", {"fsw", {"check-chars", "skip-chars", "skip-fields"}}}};
    const auto rules = withValue.value(program);
    if (w.startsWith(QLatin1String("--")) && w.size() > 2) {
        if (w.contains(u'='))
            return false;
        for (const QString &name : rules.second)
            if (name.startsWith(w.mid(2)))
                return true;
        return false;
    }
    if (w.startsWith(u'-') && w.size() > 1) {
        for (qsizetype i = 1; i < w.size(); ++i)
            if (rules.first.contains(w.at(i)))
                return i == w.size() - 1;
    }
    return false;
}

// Whether a long option word may name `option` (an unambiguous or
// ambiguous abbreviation of it, or the option with anything after it).
bool mayName(const QString &w, const QString &option, const QString &shortest)
{
    const QString name = w.mid(2).section(u'=', 0, 0);
    return (!name.isEmpty() && option.startsWith(name)) || w.startsWith(shortest);
}

void judgeStage(const QList<Word> &stage, const QString &line)
{
    if (stage.isEmpty() || !allowed(stage.first().text))
        fail("stage without an allowed program", line);
    const QString program = stage.first().text;
    const bool writer =
            program == QLatin1String("sort") || program == QLatin1String("file") || program == QLatin1String("uniq");
    bool optionsEnded = false;
    bool waiting = false;
    int uniqOperands = 0;
    for (const Word &word : stage.mid(1)) {
        const QString &w = word.text;
        if (!optionsEnded && w == QLatin1String("--") && !waiting) {
            optionsEnded = true;
            continue;
        }
        const bool wasWaiting = waiting;
        waiting = !optionsEnded && !wasWaiting && takesNextWord(program, w);
        if (optionsEnded) {
            if (program == QLatin1String("uniq") && (++uniqOperands > 1 || w != QLatin1String("-")))
                fail("uniq with a file operand after --", line);
            continue;
        }
        if (writer && word.globbed)
            fail("a word bash may expand into an option", line);
        const bool isLong = w.startsWith(QLatin1String("--")) && w.size() > 2;
        const bool isShort = !w.startsWith(QLatin1String("--")) && w.startsWith(u'-') && w.size() > 1;
        if (program == QLatin1String("sort")
            && ((isShort && (w.contains(u'o') || w.contains(u'T')))
                || (isLong
                    && (mayName(w, "output", "--o") || mayName(w, "compress-program", "--co")
                        || mayName(w, "temporary-directory", "--t")))))
            fail("sort option that writes, fills a folder or runs a program", line);
        if (program == QLatin1String("file")
            && ((isShort && (w.contains(u'C') || w.contains(u'z') || w.contains(u'Z') || w.contains(u'p')))
                || (isLong
                    && (mayName(w, "compile", "--co") || mayName(w, "uncompress", "--u")
                        || mayName(w, "uncompress-noreport", "--u") || mayName(w, "preserve-date", "--pre")))))
            fail("file option that writes, decompresses or changes file times", line);
        if (program == QLatin1String("uniq") && (!w.startsWith(u'-') || w == QLatin1String("-"))
            && (++uniqOperands > 1 || w != QLatin1String("-")))
            fail("uniq with a file operand", line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto refusal = CommandCheck::refusal(line);
    if (refusal != CommandCheck::refusal(line))
        fail("two answers for one line", line);
    if (refusal) {
        if (refusal->isEmpty())
            fail("empty refusal", line);
        return 0;
    }
    const QList<QList<Word>> stages = reread(line);
    QList<QStringList> words;
    for (const QList<Word> &stage : stages) {
        judgeStage(stage, line);
        words.append(QStringList());
        for (const Word &w : stage)
            words.last() << w.text;
    }
    if (CommandCheck::scan(line).stages != words)
        fail("the check split the line differently", line);
    return 0;
}
