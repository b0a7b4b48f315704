// The command check and bash must agree on where the words and stages of a
// line are: every line the check lets through is run by bash with a PATH that
// holds only recording stand-ins for the allowed programs, in an empty
// folder. Bash must run exactly the stages the check saw, with exactly the
// words it saw, and create nothing.
#include "tools/CommandCheck.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

const QStringList programNames{"mdfind", "mdls", "ls",   "stat", "file", "du", "grep",
                               "head",   "tail", "sort", "uniq", "wc",   "cut"};

// Lines made of the pieces where shells and simple splitters part ways:
// quotes glued to words, empty quoted words, bars and blanks inside quotes,
// line feeds inside single quotes, options glued to values.
QStringList trickyLines(int count)
{
    QRandomGenerator random(20261217);
    auto pick = [&](const QString &from) { return from.at(random.bounded(from.size())); };
    // No glob characters (the folder is empty, but they are judged in the
    // fixed table), no "#" (a comment in bash: it can only hide words from
    // bash, never add any) and no "~" (expanded to the home folder).
    const QString plain = QStringLiteral("abcXYZ019-_.,:=+@%^/!é");
    const QString quotable = QStringLiteral(" \t|;&><()*?[]{}#~!'\"\n$`\\xé\u0301");
    auto piece = [&]() -> QString {
        QString s;
        switch (random.bounded(7)) {
        case 0:
        case 1: {
            const int n = 1 + random.bounded(4);
            for (int i = 0; i < n; ++i)
                s += pick(plain);
            return s;
        }
        case 2: {
            const int n = random.bounded(5);
            for (int i = 0; i < n; ++i) {
                QChar c = pick(quotable);
                s += c == u'\'' ? QChar(u'x') : c;
            }
            return u'\'' + s + u'\'';
        }
        case 3: {
            const int n = random.bounded(5);
            for (int i = 0; i < n; ++i) {
                QChar c = pick(quotable);
                s += QStringLiteral("\"$`\\").contains(c) ? QChar(u'y') : c;
            }
            return u'"' + s + u'"';
        }
        case 4:
            return random.bounded(2) ? QStringLiteral("''") : QStringLiteral("\"\"");
        case 5: {
            // The end of the options, options that take the next word, and
            // the refused ones, which pass only as operands after "--".
            static const QStringList options =
                    QStringLiteral("-- -- - -k -t -f -m -z -Z -p -T -o --key --u --uncompress --preserve-date --pre "
                                   "--temporary-directory= --t")
                            .split(u' ');
            return options.at(random.bounded(int(options.size())));
        }
        default:
            return QStringLiteral("-") + pick(QStringLiteral("abcdefk")) + QString::number(random.bounded(10));
        }
    };
    auto blank = [&] { return random.bounded(3) ? QStringLiteral(" ") : QStringLiteral("\t "); };

    QStringList lines;
    while (lines.size() < count) {
        QString line;
        const int stages = 1 + random.bounded(3);
        for (int s = 0; s < stages; ++s) {
            if (s > 0)
                line += random.bounded(2) ? QStringLiteral("|") : QStringLiteral(" | ");
            QString program = programNames.at(random.bounded(programNames.size()));
            if (random.bounded(4) == 0) // quotes around or inside the program name
                program = u'\'' + program.left(1) + u'\'' + program.mid(1);
            line += (random.bounded(4) == 0 ? blank() : QString()) + program;
            const int words = random.bounded(5);
            for (int w = 0; w < words; ++w) {
                line += blank();
                const int pieces = 1 + random.bounded(3);
                for (int p = 0; p < pieces; ++p)
                    line += piece();
            }
        }
        if (!CommandCheck::refusal(line))
            lines << line;
    }
    return lines;
}

// One record per program run: its name, then its arguments.
QList<QStringList> records(const QString &folder)
{
    QList<QStringList> found;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files)) {
        QFile f(entry.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        QStringList words;
        for (const QByteArray &w : f.readAll().split('\0'))
            words << QString::fromUtf8(w);
        words.removeLast(); // after the final separator
        found << words;
        f.remove();
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

class CommandCheckShellTest : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QString stubs = root.filePath("stubs");

    // What bash did with one line: its standard error, the programs it ran
    // and whatever it left in its (empty) working folder.
    struct Ran {
        bool finished = false;
        QString errors;
        QList<QStringList> records;
        QStringList left;
    };
    QHash<QString, Ran> ran;

    // Runs every line (eight bash processes at a time), each with a log and
    // a working folder of its own.
    void runAll(const QStringList &lines)
    {
        for (qsizetype start = 0; start < lines.size(); start += 8) {
            std::vector<std::unique_ptr<QProcess>> running;
            QStringList folders;
            for (qsizetype k = start; k < qMin(start + 8, lines.size()); ++k) {
                const QString folder = root.filePath(QStringLiteral("run-%1").arg(k));
                QDir().mkpath(folder + "/log");
                QDir().mkpath(folder + "/work");
                auto bash = std::make_unique<QProcess>();
                QProcessEnvironment environment;
                environment.insert("PATH", stubs);
                environment.insert("HOME", "/nonexistent-home");
                environment.insert("LANG", "C.UTF-8");
                environment.insert("ORVANE_LOG", folder + "/log");
                bash->setProcessEnvironment(environment);
                bash->setWorkingDirectory(folder + "/work");
                bash->start("/bin/bash", {"--noprofile", "--norc", "-c", lines.at(k)});
                running.push_back(std::move(bash));
                folders << folder;
            }
            for (size_t k = 0; k < running.size(); ++k) {
                Ran r;
                r.finished = running[k]->waitForFinished(30000);
                r.errors = QString::fromUtf8(running[k]->readAllStandardError());
                r.records = records(folders.at(qsizetype(k)) + "/log");
                r.left = QDir(folders.at(qsizetype(k)) + "/work")
                                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
                ran.insert(lines.at(start + qsizetype(k)), r);
            }
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(stubs));
        for (const QString &name : programNames) {
            QFile stub(stubs + '/' + name);
            QVERIFY(stub.open(QIODevice::WriteOnly));
            // Only shell built-ins: nothing else is on the PATH.
            stub.write("#!/bin/sh\nprintf '%s\\0' \"${0##*/}\" \"$@\" > \"$ORVANE_LOG/$$\"\n");
            stub.close();
            QVERIFY(stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
    }

    void bashAgrees_data()
    {
        QTest::addColumn<QString>("line");
        const QStringList fixed{
                "ls -la Documents | wc -l",
                "grep -i 'a|b' notes.txt",
                "'ls' -l",
                "gr'e'p x\"y\"z",
                "grep '' \"\" x",
                "grep 'a\nb' x",
                "grep \"it's\" 'say \"hi\"'",
                "grep -e'a b'c -A3 -B 2",
                "cut -d'\t' -f1,3 x|sort -k2|uniq -c",
                "ls *.pdf ? [ab]x",
                "grep a#b x",
                "grep '#' x",
                "sort -t: -k2 -rn x",
                "file --brief --mime-type x",
                "ls\t-l\t\t.",
                "grep 'a;b&c>d<e' \"(f){g}\" x",
                "grep !x ! x",
                "head -n1 x | tail -c5 | wc",
                "sort -- -o -T x",
                "sort -k 2 -- -o",
                "uniq -c -- -",
                "file -- -z -p",
                "file -b -- '-C'",
                "file -- -Z --uncompress --uncompress-noreport --preserve-date --pre",
                "sort -r -- --temporary-directory=/ -T/ --t",
                QStringLiteral("ls '\u0301' \"é\""),
        };
        for (const QString &line : fixed)
            QTest::newRow(qPrintable(line)) << line;
        int i = 0;
        const QStringList generated = trickyLines(300);
        for (const QString &line : generated)
            QTest::newRow(qPrintable(QStringLiteral("generated %1").arg(++i))) << line;
        runAll(fixed + generated);
    }
    void bashAgrees()
    {
        QFETCH(QString, line);
        QVERIFY2(!CommandCheck::refusal(line), qPrintable(CommandCheck::refusal(line).value_or(QString())));
        QList<QStringList> expected = CommandCheck::scan(line).stages;
        std::sort(expected.begin(), expected.end());

        QVERIFY(ran.contains(line));
        const Ran &r = ran.value(line);
        QVERIFY(r.finished);
        QCOMPARE(r.errors, QString());
        QCOMPARE(r.records, expected);
        QCOMPARE(r.left, QStringList());
    }
};

QTEST_GUILESS_MAIN(CommandCheckShellTest)
#include "CommandCheckShellTest.moc"
