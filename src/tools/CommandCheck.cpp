#include "tools/CommandCheck.h"

#include <algorithm>

namespace {

QString standardRefusal()
{
    QStringList names(CommandCheck::programs().cbegin(), CommandCheck::programs().cend());
    std::sort(names.begin(), names.end()); // UTF-16 order equals code-point order for these names
    return QStringLiteral("Orvane refused this command. Run only ") + names.join(QStringLiteral(", "))
            + QStringLiteral(", alone or joined with |.");
}

bool isForbiddenOutsideQuotes(QChar c)
{
    switch (c.unicode()) {
    case ';':
    case '&':
    case '>':
    case '<':
    case '(':
    case ')':
    case '$':
    case '`':
    case '\\':
    case '{':
    case '}':
    case '\n':
    case '\r':
        return true;
    default:
        return false;
    }
}

bool writesWithOptions(const QString &program)
{
    return program == QLatin1String("sort") || program == QLatin1String("file") || program == QLatin1String("uniq");
}

} // namespace

const QSet<QString> &CommandCheck::programs()
{
    static const QSet<QString> names{QStringLiteral("mdfind"), QStringLiteral("mdls"), QStringLiteral("ls"),
                                     QStringLiteral("stat"),   QStringLiteral("file"), QStringLiteral("du"),
                                     QStringLiteral("grep"),   QStringLiteral("head"), QStringLiteral("tail"),
                                     QStringLiteral("sort"),   QStringLiteral("uniq"), QStringLiteral("wc"),
                                     QStringLiteral("cut")};
    return names;
}

// Every character that matters here is ASCII, so walking UTF-16 units treats
// each of them exactly as a walk over Unicode scalar values would: a
// combining mark after a quote is a character of its own.
CommandCheck::Scan CommandCheck::scan(const QString &line)
{
    Scan result;
    result.stages.append(QStringList());
    result.mayExpandToOption.append(QList<bool>());
    QChar quote; // null when outside quotes
    QString word;
    bool started = false;
    qsizetype firstGlob = -1; // where the word's first unquoted *, ? or [ is
    auto endWord = [&] {
        if (started) {
            result.stages.last().append(word);
            result.mayExpandToOption.last().append(firstGlob == 0
                                                   || (firstGlob > 0 && word.startsWith(QLatin1Char('-'))));
        }
        word.clear();
        started = false;
        firstGlob = -1;
    };

    for (const QChar c : line) {
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else if (quote == QLatin1Char('"')
                       && (c == QLatin1Char('$') || c == QLatin1Char('`') || c == QLatin1Char('\\'))) {
                result.refusal = standardRefusal() + QStringLiteral(" Use single quotes for text with $, ` or \\.");
                return result;
            } else {
                word.append(c);
            }
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            started = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            endWord();
        } else if (c == QLatin1Char('|')) {
            endWord();
            if (result.stages.last().isEmpty()) {
                result.refusal = standardRefusal();
                return result;
            }
            result.stages.append(QStringList());
            result.mayExpandToOption.append(QList<bool>());
        } else if (isForbiddenOutsideQuotes(c)) {
            result.refusal = standardRefusal();
            return result;
        } else {
            if (firstGlob < 0 && (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[')))
                firstGlob = word.size();
            word.append(c);
            started = true;
        }
    }
    endWord();
    if (!quote.isNull())
        result.refusal = QStringLiteral("The command has a quote that is not closed.");
    return result;
}

std::optional<QString> CommandCheck::refusal(const QString &line)
{
    const Scan s = scan(line);
    if (s.refusal)
        return s.refusal;
    for (qsizetype i = 0; i < s.stages.size(); ++i) {
        const QStringList &stage = s.stages.at(i);
        if (stage.isEmpty() || !programs().contains(stage.first()))
            return standardRefusal();
        const QString program = stage.first();
        auto named = writingFlag(program, stage.mid(1));
        // The programs with writing options or operands get no word that
        // bash could turn into one.
        if (!named && writesWithOptions(program))
            for (qsizetype w = 1; w < stage.size() && !named; ++w)
                if (s.mayExpandToOption.at(i).at(w))
                    named = stage.at(w);
        if (named)
            return QStringLiteral("Orvane refused ") + program + QLatin1Char(' ') + *named
                    + QStringLiteral(": it writes a file or runs a program.");
    }
    return std::nullopt;
}

// GNU programs take any unambiguous prefix of a long option, so "--co" is
// "--compress-program" to sort and "--compile" to file: the long options
// are refused by the shortest prefix that can still name a writing option.
std::optional<QString> CommandCheck::writingFlag(const QString &program, const QStringList &words)
{
    QStringList shortOptions;
    QStringList longOptions;
    for (const QString &w : words) {
        if (w.startsWith(QLatin1String("--")))
            longOptions.append(w);
        else if (w.startsWith(QLatin1Char('-')))
            shortOptions.append(w);
    }
    auto firstLong = [&](std::initializer_list<QLatin1String> prefixes) -> std::optional<QString> {
        for (const QString &w : longOptions)
            for (const QLatin1String p : prefixes)
                if (w.startsWith(p))
                    return w;
        return std::nullopt;
    };

    if (program == QLatin1String("sort")) {
        for (const QString &w : shortOptions)
            if (w.contains(QLatin1Char('o')))
                return w;
        return firstLong({QLatin1String("--o"), QLatin1String("--co")});
    }
    if (program == QLatin1String("file")) {
        for (const QString &w : shortOptions)
            if (w.contains(QLatin1Char('C')))
                return w;
        return firstLong({QLatin1String("--co")});
    }
    if (program == QLatin1String("uniq")) {
        for (const QString &w : words)
            if (!w.startsWith(QLatin1Char('-')))
                return QStringLiteral("with a file (") + w + QLatin1Char(')');
    }
    return std::nullopt;
}
