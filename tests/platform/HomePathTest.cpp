/*
 * Checks that abbreviate and expand undo each other for paths in and outside the home folder, and
 * that both leave certain paths untouched. The home folder comes from HOME, which one test
 * changes, so its value is saved before each row and put back after it.
 */
#include "platform/HomePath.h"

#include <QDir>
#include <QTest>

// Paths shown with "~" for the home folder, and read back.
class HomePathTest : public QObject {
    Q_OBJECT

    QByteArray savedHome;

private slots:
    void init() { savedHome = qgetenv("HOME"); }
    void cleanup() { qputenv("HOME", savedHome); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("expanded");
        QTest::addColumn<QString>("abbreviated");
        const QString home = QDir::homePath();
        QTest::newRow("home") << home << "~";
        QTest::newRow("inside") << home + "/Documents/a.txt"
                                << "~/Documents/a.txt";
        // With /home/ann as home, /home/ann2/a.txt must not become "~2/a.txt": the match has to
        // end at a folder boundary.
        QTest::newRow("a sibling with the same prefix") << home + "2/a.txt" << home + "2/a.txt";
        QTest::newRow("elsewhere") << "/etc/hosts"
                                   << "/etc/hosts";
    }

    void roundTrip()
    {
        QFETCH(QString, expanded);
        QFETCH(QString, abbreviated);
        QCOMPARE(HomePath::abbreviate(expanded), abbreviated);
        QCOMPARE(HomePath::expand(abbreviated), expanded);
    }

    // "~user" is someone else's home, and a home of "/" would turn every
    // path into "~...".
    void leftAsTheyAre_data()
    {
        QTest::addColumn<QByteArray>("home");
        QTest::addColumn<QString>("path");
        QTest::newRow("another user's home") << QByteArray("/home/ann") << "~bob/a.txt";
        QTest::newRow("a tilde inside a name") << QByteArray("/home/ann") << "notes~/a.txt";
        QTest::newRow("root as home, root") << QByteArray("/") << "/";
        QTest::newRow("root as home, a file") << QByteArray("/") << "/etc/hosts";
    }

    void leftAsTheyAre()
    {
        QFETCH(QByteArray, home);
        QFETCH(QString, path);
        // QDir::homePath reads HOME on Unix, so the row's home takes effect without a restart.
        qputenv("HOME", home);
        // Both directions must return the path as it is.
        QCOMPARE(HomePath::expand(path), path);
        QCOMPARE(HomePath::abbreviate(path), path);
    }
};

QTEST_GUILESS_MAIN(HomePathTest)
#include "HomePathTest.moc"
