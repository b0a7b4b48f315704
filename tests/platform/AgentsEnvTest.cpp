/*
 * Checks how settings lines and the list of left-out folders reach the disk: every test works in a
 * temporary folder of its own and compares the bytes, the file mode or the values read back. The
 * written values go through two readers, AgentsEnv::read and Node's parseEnv, so a change to the
 * quoting has to suit both. Input that a line cannot hold must raise FinderError and leave the
 * earlier content in place.
 */
#include "platform/AgentsEnv.h"
#include "platform/ExcludedFolders.h"
#include "platform/FinderError.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as empty bytes, so the comparison in the test fails instead
// of this helper.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The mode is set by chmod after the write, so the process umask has no say in it: 0644 really
// starts as 0644.
void put(const QString &path, const QByteArray &text, mode_t mode)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The mask drops the file type from st_mode: a regular file with 0100600 gives 0600. A failed stat
// gives 0, which no test here expects.
mode_t modeOf(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

// The agents server's settings file as Preferences writes it, read back by
// the server's own reader, and the list of folders left out.
class AgentsEnvTest : public QObject {
    Q_OBJECT

private slots:
    void keepsOtherLinesAndEndsPrivate()
    {
        QTemporaryDir dir;
        const QString env = dir.filePath(QStringLiteral("agents.env"));
        put(env,
            "# my model\nORVANE_MODEL=old\nORVANE_AGENTS_IDLE_MINUTES=5\nexport ORVANE_MODEL=older\n"
            "ORVANE_MODEL_API_KEY=sk-old\n",
            0644);
        // With a umask of 0 nothing trims the mode of new files, so the 0600 expected below has to
        // come from update itself.
        const mode_t umask = ::umask(0);
        AgentsEnv::update({{"ORVANE_MODEL", "qwen3:8b"}, {"ORVANE_MODEL_API_KEY", ""}, {"ORVANE_HISTORY_DAYS", "7"}},
                          env);
        ::umask(umask);
        // The first ORVANE_MODEL line changes in place, the later export line for the same name
        // goes, the emptied key loses its line, and the name not seen before is added at the end.
        QCOMPARE(
                contents(env),
                QByteArray("# my model\nORVANE_MODEL=qwen3:8b\nORVANE_AGENTS_IDLE_MINUTES=5\nORVANE_HISTORY_DAYS=7\n"));
        QCOMPARE(modeOf(env), mode_t(0600));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"agents.env"});
    }

    void valuesReadBackByTheServer_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain key") << "sk-proj-Ab_9";
        QTest::newRow("address") << "http://127.0.0.1:11434/v1";
        QTest::newRow("space and hash") << "my model #2";
        QTest::newRow("apostrophe") << "it's";
        QTest::newRow("dollar and backslash") << "a$b\\c";
        QTest::newRow("unicode") << "modèle";
    }

    void valuesReadBackByTheServer()
    {
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString env = dir.filePath(QStringLiteral("agents.env"));
        AgentsEnv::update({{"ORVANE_MODEL", value}}, env);
        QCOMPARE(AgentsEnv::read(env).value("ORVANE_MODEL"), value);

        // With -e there is no script name, so argv[1] is the file's path. The write adds no line
        // end, which lets the output be compared exactly.
        QProcess node;
        node.start(QStringLiteral(ORVANE_NODE),
                   {"-e",
                    "const {parseEnv}=require('node:util');const fs=require('node:fs');"
                    "process.stdout.write(parseEnv(fs.readFileSync(process.argv[1],'utf-8')).ORVANE_MODEL)",
                    env});
        QVERIFY(node.waitForFinished(60000));
        QCOMPARE(node.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(node.readAllStandardOutput()), value);
    }

    // The first value would add a second line that sets another name. The second holds both kinds
    // of quote, so neither kind can simply be put around it.
    void refusesWhatTheFileCannotHold_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("line break") << "sk-1\nORVANE_MODEL_PROVIDER=openai";
        QTest::newRow("both quotes") << "a'b\"c";
    }

    void refusesWhatTheFileCannotHold()
    {
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString env = dir.filePath(QStringLiteral("agents.env"));
        put(env, "ORVANE_MODEL_API_KEY=sk-1\n", 0600);
        QVERIFY_THROWS_EXCEPTION(FinderError, AgentsEnv::update({{"ORVANE_MODEL_API_KEY", value}}, env));
        QCOMPARE(contents(env), QByteArray("ORVANE_MODEL_API_KEY=sk-1\n"));
    }

    void excludedFolders()
    {
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("orvane/excluded-folders"));
        // The orvane folder does not exist yet, so write has to create it. Videos/2024 is dropped
        // because Videos covers it, src/../build becomes build, and Vid stays: it is a prefix of
        // the name Videos, not a parent folder.
        ExcludedFolders::write(
                {"/home/ann/Videos/", "/home/ann/Videos/2024", "/home/ann/src/../build", "/home/ann/Vid"}, list);
        const QByteArray written = contents(list);
        QVERIFY(written.endsWith("\n/home/ann/Vid\n/home/ann/Videos\n/home/ann/build\n"));
        QVERIFY(written.startsWith('#'));
        QCOMPARE(modeOf(list), mode_t(0600));
        // A relative folder and one with a line break, which would read back as two entries, are
        // both refused before the list changes.
        QVERIFY_THROWS_EXCEPTION(FinderError, ExcludedFolders::write({"Videos"}, list));
        QVERIFY_THROWS_EXCEPTION(FinderError, ExcludedFolders::write({"/a\n/b"}, list));
        QCOMPARE(contents(list), written);
    }
};

QTEST_GUILESS_MAIN(AgentsEnvTest)
#include "AgentsEnvTest.moc"
