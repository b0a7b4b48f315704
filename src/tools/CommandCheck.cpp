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

} // namespace

// GNU programs take any unambiguous prefix of a long option ("--co" is
// "--compress-program" to sort), permute options and operands, and read
// every word after a "--" that ends the options as an operand. The words
// are read the same way here, erring towards "option" wherever a word's
// role depends on details of a program's parser: a "--" ends the options
// only when no option before it may still be waiting for its argument.
namespace {

struct LongOption {
    QLatin1String name;     // without the leading "--"
    QLatin1String shortest; // the shortest prefix that names it, with "--"
};

struct Options {
    QLatin1String refusedLetters;   // short options that write or run something
    QList<LongOption> refusedLong;  // and their long forms
    QLatin1String lettersWithValue; // short options that take the next word as their value
    QList<QLatin1String> longWithValue;
};

const Options *optionsOf(const QString &program)
{
    // sort: -o writes its output, -T fills a folder with temporary files,
    // --compress-program runs a program.
    static const Options sort{QLatin1String("oT"),
                              {{QLatin1String("output"), QLatin1String("--o")},
                               {QLatin1String("temporary-directory"), QLatin1String("--t")},
                               {QLatin1String("compress-program"), QLatin1String("--co")}},
                              QLatin1String("kSotTy"),
                              {QLatin1String("batch-size"), QLatin1String("buffer-size"),
                               QLatin1String("compress-program"), QLatin1String("field-separator"),
                               QLatin1String("files0-from"), QLatin1String("key"), QLatin1String("output"),
                               QLatin1String("parallel"), QLatin1String("random-source"), QLatin1String("sort"),
                               QLatin1String("temporary-directory")}};
    // file: -C writes a compiled magic file, -z and -Z start decompressors
    // found on the PATH, -p changes the times of the files it reads.
    static const Options file{QLatin1String("CzZp"),
                              {{QLatin1String("compile"), QLatin1String("--co")},
                               {QLatin1String("uncompress"), QLatin1String("--u")},
                               {QLatin1String("uncompress-noreport"), QLatin1String("--u")},
                               {QLatin1String("preserve-date"), QLatin1String("--pre")}},
                              QLatin1String("eFfmP"),
                              {QLatin1String("exclude"), QLatin1String("exclude-quiet"), QLatin1String("files-from"),
                               QLatin1String("magic-file"), QLatin1String("parameter"), QLatin1String("separator")}};
    // uniq writes its second operand.
    static const Options uniq{
            QLatin1String(""),
            {},
            QLatin1String("fsw"),
            {QLatin1String("check-chars"), QLatin1String("skip-chars"), QLatin1String("skip-fields")}};
    if (program == QLatin1String("sort"))
        return &sort;
    if (program == QLatin1String("file"))
        return &file;
    if (program == QLatin1String("uniq"))
        return &uniq;
    return nullptr;
}

bool isLong(const QString &word)
{
    return word.startsWith(QLatin1String("--")) && word.size() > 2;
}

bool isShort(const QString &word)
{
    return word.startsWith(QLatin1Char('-')) && !word.startsWith(QLatin1String("--")) && word.size() > 1;
}

// The option's name as written, without "--" and without "=value".
QString longName(const QString &word)
{
    return word.mid(2).section(QLatin1Char('='), 0, 0);
}

// Whether `word`, read as an option, may take the next word as its value.
bool awaitsValue(const Options &options, const QString &word)
{
    if (isLong(word)) {
        if (word.contains(QLatin1Char('=')))
            return false;
        const QString name = longName(word);
        for (const QLatin1String o : options.longWithValue)
            if (o.startsWith(name))
                return true;
        return false;
    }
    if (isShort(word)) {
        // In "-rk" the k waits for the next word; in "-k2" it has its value.
        for (qsizetype i = 1; i < word.size(); ++i)
            if (options.lettersWithValue.contains(word.at(i)))
                return i + 1 == word.size();
    }
    return false;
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
        const QStringList words = stage.mid(1);
        auto named = writingFlag(program, words);
        // The programs with writing options or operands get no word that
        // bash could turn into an option.
        if (!named && optionsOf(program)) {
            const qsizetype end = optionsEnd(program, words);
            for (qsizetype w = 0; w < end && !named; ++w)
                if (s.mayExpandToOption.at(i).at(w + 1))
                    named = words.at(w);
        }
        if (named)
            return QStringLiteral("Orvane refused ") + program + QLatin1Char(' ') + *named
                    + QStringLiteral(": it writes a file or runs a program.");
    }
    return std::nullopt;
}

qsizetype CommandCheck::optionsEnd(const QString &program, const QStringList &words)
{
    const Options *options = optionsOf(program);
    bool waiting = false; // the word before may take this one as its value
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &w = words.at(i);
        if (w == QLatin1String("--") && !waiting)
            return i + 1;
        waiting = options && !waiting && awaitsValue(*options, w);
    }
    return words.size();
}

std::optional<QString> CommandCheck::writingFlag(const QString &program, const QStringList &words)
{
    const Options *options = optionsOf(program);
    if (!options)
        return std::nullopt;
    const qsizetype end = optionsEnd(program, words);

    if (program == QLatin1String("uniq")) {
        // Before the end of the options, any word not beginning with "-" is
        // a file; after it, every word is an operand. The first operand may
        // only be "-" (standard input); a second one is the output file.
        int operands = 0;
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString &w = words.at(i);
            if (i + 1 == end && w == QLatin1String("--"))
                continue;
            const bool operand = i >= end || !w.startsWith(QLatin1Char('-')) || w == QLatin1String("-");
            if (!operand)
                continue;
            if (++operands > 1 || w != QLatin1String("-"))
                return QStringLiteral("with a file (") + w + QLatin1Char(')');
        }
        return std::nullopt;
    }

    // Short options are judged before long ones; a word may be read as an
    // option even where the program would take it as a value.
    for (qsizetype i = 0; i < end; ++i) {
        const QString &w = words.at(i);
        if (isShort(w))
            for (const QChar c : w)
                if (options->refusedLetters.contains(c))
                    return w;
    }
    for (qsizetype i = 0; i < end; ++i) {
        const QString &w = words.at(i);
        if (!isLong(w))
            continue;
        const QString name = longName(w);
        for (const LongOption &o : options->refusedLong)
            if ((!name.isEmpty() && o.name.startsWith(name)) || w.startsWith(o.shortest))
                return w;
    }
    return std::nullopt;
}
