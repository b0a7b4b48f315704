/*
 * Checks the texts that CommandCheck::refusal gives for a command line and the words that
 * CommandCheck::scan finds in it; no command is run. Qt Test calls each "_data" slot first and
 * then runs the slot of the same name once per row. The refusal rows compare whole messages, built
 * from the constants and writes() below, so a change of wording in the check has to be made here
 * too. The rows also fix which of several faults in one line gets reported.
 */
#include "tools/CommandCheck.h"

#include <QTest>

namespace {
// Used for characters the check forbids, empty stages and programs outside the list. The names are
// part of the compared text, so allowing another program changes this string as well.
const QString standard =
        QStringLiteral("Orvane refused this command. Run only cut, du, file, grep, head, ls, mdfind, mdls, sort, stat, "
                       "tail, uniq, wc, alone or joined with |.");
// Bash still acts on these three characters inside double quotes, hence the extra hint. It is
// appended to the standard message, so that constant has to stay defined above this one.
const QString doubleQuoted = standard + QStringLiteral(" Use single quotes for text with $, ` or \\.");
const QString unclosed = QStringLiteral("The command has a quote that is not closed.");
// The argument is the program and the offending word with its quotes removed: writes("sort -o")
// gives "Orvane refused sort -o: it writes a file or runs a program."
QString writes(const QString &what)
{
    return QStringLiteral("Orvane refused ") + what + QStringLiteral(": it writes a file or runs a program.");
}
} // namespace

class CommandCheckTest : public QObject {
    Q_OBJECT
private slots:
    void refusal_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected"); // empty: the line may run

        QTest::newRow("pipeline") << "ls -la ~/Documents | wc -l" << QString();
        QTest::newRow("bar in single quotes") << "grep -i 'a|b' notes.txt" << QString();
        QTest::newRow("quoted program name") << "'ls' -l" << QString();
        QTest::newRow("glued quotes") << "gr'e'p x\"y\"z" << QString();
        QTest::newRow("tab separates") << "ls\t-l" << QString();
        QTest::newRow("line feed in single quotes") << "grep 'a\nb' x" << QString();
        QTest::newRow("all thirteen")
                << "mdfind x | mdls y | ls | stat a | file b | du | grep c | head | tail | sort | uniq | wc | cut -c1"
                << QString();
        // The accent combines with the quote before it into one visible character. The quote must
        // still open a quoted word, which here holds the accent, a blank and x.
        QTest::newRow("quote then combining accent opens a quote") << QStringLiteral("ls '\u0301 x'") << QString();

        QTest::newRow("dollar in double quotes") << "grep \"$HOME\" x" << doubleQuoted;
        QTest::newRow("backquote in double quotes") << "grep \"`id`\" x" << doubleQuoted;
        QTest::newRow("backslash in double quotes") << "grep \"a\\b\" x" << doubleQuoted;
        QTest::newRow("dollar in single quotes") << "grep '$HOME' x" << QString();

        QTest::newRow("not a member") << "echo hi" << standard;
        QTest::newRow("path to a member") << "/bin/ls" << standard;
        QTest::newRow("case differs") << "LS" << standard;
        QTest::newRow("semicolon") << "ls; rm x" << standard;
        QTest::newRow("and") << "ls && wc" << standard;
        QTest::newRow("output") << "ls > out" << standard;
        QTest::newRow("input") << "wc < x" << standard;
        QTest::newRow("substitution") << "ls $(pwd)" << standard;
        QTest::newRow("braces") << "ls {a,b}" << standard;
        QTest::newRow("backquote") << "ls `pwd`" << standard;
        QTest::newRow("backslash") << "ls a\\ b" << standard;
        QTest::newRow("line feed") << "ls\nrm x" << standard;
        // Even a final line feed is refused, so the line must not be trimmed before it is judged.
        QTest::newRow("line feed at the end") << "ls\n" << standard;
        QTest::newRow("carriage return") << "ls\r" << standard;
        // A bar at either end, or two in a row, leaves a stage without words.
        QTest::newRow("trailing bar") << "ls |" << standard;
        QTest::newRow("leading bar") << "| wc" << standard;
        QTest::newRow("double bar") << "ls || wc" << standard;
        QTest::newRow("empty line") << "" << standard;
        QTest::newRow("blanks") << "  \t " << standard;
        // The empty quotes do make a word, so this stage is not empty; its program name is the
        // empty string, which is not on the list.
        QTest::newRow("empty quoted program") << "'' ls" << standard;

        QTest::newRow("unclosed single") << "ls 'abc" << unclosed;
        QTest::newRow("unclosed double") << "ls \"abc" << unclosed;
        // When a line has several faults, order decides: the semicolon is met before the quote
        // opens, so the standard message wins.
        QTest::newRow("forbidden before unclosed") << "ls ; 'abc" << standard;
        QTest::newRow("unclosed before empty stage") << "| ls 'abc" << standard;
        // Program names are judged only once the quotes are known to close, so rm is not what gets
        // reported.
        QTest::newRow("unclosed before unknown program") << "rm 'abc" << unclosed;

        QTest::newRow("sort -o") << "sort -o out.txt in.txt" << writes("sort -o");
        QTest::newRow("sort -ro") << "sort -ro out.txt" << writes("sort -ro");
        QTest::newRow("sort --output=x") << "sort --output=x" << writes("sort --output=x");
        QTest::newRow("sort --compress-program")
                << "sort --compress-program=gzip" << writes("sort --compress-program=gzip");
        // Short options are reported ahead of long ones, whatever their order in the line. The
        // message names only -o, not its value y.
        QTest::newRow("sort short before long") << "sort --output=x -o y" << writes("sort -o");
        QTest::newRow("sort -r is fine") << "sort -r -k2 names" << QString();
        QTest::newRow("file -C") << "file -C -m magic" << writes("file -C");
        QTest::newRow("file --compile") << "file --compile" << writes("file --compile");
        QTest::newRow("file -c is fine") << "file -c x" << QString();
        QTest::newRow("uniq -c") << "uniq -c" << QString();
        // The second operand of uniq is an output file. The check is stricter and refuses a single
        // file name too; input has to come through the pipe or as "-".
        QTest::newRow("uniq with a file") << "uniq -c in.txt" << writes("uniq with a file (in.txt)");
        QTest::newRow("uniq quoted operand") << "uniq '-c' 'names.txt'" << writes("uniq with a file (names.txt)");
        // Stages are judged from left to right and the first bad one gives the message; the next
        // row swaps them.
        QTest::newRow("first stage judged first") << "sort -o x | rm y" << writes("sort -o");
        QTest::newRow("unknown stage before writing stage") << "rm y | sort -o x" << standard;

        // GNU takes any unambiguous prefix of a long option.
        QTest::newRow("sort --co") << "sort --co=sh x" << writes("sort --co=sh");
        QTest::newRow("sort --com") << "sort --com sh" << writes("sort --com");
        QTest::newRow("sort --o") << "sort --o x" << writes("sort --o");
        QTest::newRow("sort --ou=x") << "sort --ou=x" << writes("sort --ou=x");
        // This shares "--c" with --compress-program but is no prefix of it.
        QTest::newRow("sort --check is fine") << "sort --check x" << QString();
        QTest::newRow("file --co") << "file --co" << writes("file --co");
        QTest::newRow("file --com") << "file --com x" << writes("file --com");
        // Bash expands an unquoted *, ? or [ into file names, and a name that
        // begins with "-" reaches the program as an option.
        QTest::newRow("sort *") << "sort *" << writes("sort *");
        QTest::newRow("sort -r*") << "sort -r* x" << writes("sort -r*");
        // Quoting the dash does not help, because the ? is still unquoted and bash expands the
        // whole word. The message shows the word without its quotes.
        QTest::newRow("sort quoted dash then glob") << "sort '-r'?" << writes("sort -r?");
        QTest::newRow("file ?x") << "file ?x" << writes("file ?x");
        QTest::newRow("uniq -c[a]") << "uniq -c[a]" << writes("uniq -c[a]");
        // Expanded names here begin with "./", and with "a" in the next row, so none can be read
        // as an option.
        QTest::newRow("sort ./*") << "sort ./* | uniq" << QString();
        QTest::newRow("sort a*") << "sort a*.txt" << QString();
        QTest::newRow("sort quoted glob") << "sort '*' \"-?\"" << QString();
        QTest::newRow("ls *") << "ls * | grep -c ?" << QString();
        QTest::newRow("file --brief is fine") << "file --brief x" << QString();

        // After a "--" that ends the options every word is an operand.
        QTest::newRow("uniq -- two operands") << "uniq -- - -notes.txt" << writes("uniq with a file (-notes.txt)");
        QTest::newRow("uniq -c -- in copy") << "uniq -c -- -in -copy" << writes("uniq with a file (-in)");
        // One "-" means standard input, but a second operand names the output, so the second "-"
        // is refused.
        QTest::newRow("uniq output -") << "uniq - -" << writes("uniq with a file (-)");
        QTest::newRow("uniq -- output -") << "uniq -- - -" << writes("uniq with a file (-)");
        QTest::newRow("uniq -- - alone") << "uniq -c -- -" << QString();
        QTest::newRow("uniq - alone") << "uniq - -c" << QString();
        QTest::newRow("uniq --") << "uniq --" << QString();
        QTest::newRow("uniq -- glob") << "uniq -- -*" << writes("uniq with a file (-*)");
        QTest::newRow("sort -- -o is a file") << "sort -- -o -T" << QString();
        QTest::newRow("sort -- *") << "sort -- * | uniq" << QString();
        QTest::newRow("file -- -z is a file") << "file -- -z" << QString();
        // -k takes the next word as its value, so this "--" is the key and does not end the
        // options; -o is still an option.
        QTest::newRow("sort -k takes --") << "sort -k -- -o x" << writes("sort -o");
        // In a cluster the last letter counts: t takes the "--" as its value.
        QTest::newRow("sort -rt takes --") << "sort -rt -- -o x" << writes("sort -o");
        QTest::newRow("sort --key takes --") << "sort --ke -- --output=x" << writes("sort --output=x");
        // The value is already given after "=", so this "--" does end the options and --output=x
        // is a file name.
        QTest::newRow("sort --key= ends") << "sort --key=2 -- --output=x" << QString();
        QTest::newRow("sort -k2 then --") << "sort -k2 -- -o" << QString();
        QTest::newRow("sort value then --") << "sort -k 2 -- -o" << QString();
        QTest::newRow("file -m takes --") << "file -m -- -z x" << writes("file -z");
        // The "--" is the value of -f, which leaves "-" as the only operand.
        QTest::newRow("uniq -f takes --") << "uniq -f -- -" << QString();
        QTest::newRow("sort -- glob after") << "sort -- -* x" << QString();

        // Decompressors, changed file times, temporary files anywhere.
        QTest::newRow("file -z") << "file -z x.gz" << writes("file -z");
        QTest::newRow("file -Z") << "file -bZ x.gz" << writes("file -bZ");
        QTest::newRow("file -p") << "file -p x" << writes("file -p");
        QTest::newRow("file --uncompress") << "file --uncompress x" << writes("file --uncompress");
        QTest::newRow("file --uncompress-noreport")
                << "file --uncompress-noreport x" << writes("file --uncompress-noreport");
        QTest::newRow("file --u") << "file --u x" << writes("file --u");
        QTest::newRow("file --preserve-date") << "file --preserve-date x" << writes("file --preserve-date");
        QTest::newRow("file --pre") << "file --pre x" << writes("file --pre");
        QTest::newRow("file --print0 is fine") << "file --print0 x" << QString();
        QTest::newRow("file --parameter is fine") << "file --parameter bytes=9 x" << QString();
        QTest::newRow("sort -T") << "sort -T /home x" << writes("sort -T");
        QTest::newRow("sort -rT") << "sort -rT/tmp x" << writes("sort -rT/tmp");
        QTest::newRow("sort --temporary-directory")
                << "sort --temporary-directory=/x y" << writes("sort --temporary-directory=/x");
        QTest::newRow("sort --t") << "sort --t /x y" << writes("sort --t");
        // Case matters: -t sets the field separator, while -T is refused above.
        QTest::newRow("sort -t is fine") << "sort -t: -k2 x" << QString();
    }
    void refusal()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        const auto result = CommandCheck::refusal(line);
        // An empty expectation stands for no refusal at all; if one comes anyway, its text is
        // printed with the failure.
        if (expected.isEmpty())
            QVERIFY2(!result, qPrintable(result.value_or(QString())));
        else
            QCOMPARE(result.value_or(QStringLiteral("<none>")), expected);
    }

    void words_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<QStringList>>("stages");
        // "abc" is not an allowed program, yet scan must not refuse it: scan only splits the line,
        // and judging programs is left to refusal().
        QTest::newRow("quotes glue") << "a'b'c \"d\"e" << QList<QStringList>{{"abc", "de"}};
        QTest::newRow("empty quoted words") << "ls '' \"\"" << QList<QStringList>{{"ls", "", ""}};
        // Leading blanks and runs of blanks add no empty words, and a bar splits stages without
        // blanks around it.
        QTest::newRow("separators make no words") << "  ls  \t-l   |wc" << QList<QStringList>{{"ls", "-l"}, {"wc"}};
        QTest::newRow("quoted separators")
                << "grep 'a | b;c' \"x y\"" << QList<QStringList>{{"grep", "a | b;c", "x y"}};
    }
    void words()
    {
        QFETCH(QString, line);
        QFETCH(QList<QStringList>, stages);
        const auto s = CommandCheck::scan(line);
        // The scan result carries a refusal of its own, so the stages are compared only when there
        // is none.
        QVERIFY(!s.refusal);
        QCOMPARE(s.stages, stages);
    }
};

// This main needs no display. The moc file is included because the Q_OBJECT class is defined in
// this source file, not in a header.
QTEST_GUILESS_MAIN(CommandCheckTest)
#include "CommandCheckTest.moc"
