/*
 * Checks the German translation on three levels: the entries of the .ts file, the texts that the
 * panel and ModelTexts produce in this process, and the picture the real program writes under a
 * given locale. initTestCase() installs German and creates two files that later tests use as
 * results, so it has to come first. Most panel tests build a model and a panel, bring the model
 * into a state with enter() and read the widgets back. A test that changes the language has to
 * return to German for those that follow.
 */
#include "support/FakeDesktopServices.h"

#include "agent/FinderAgent.h"
#include "desktop/ElidedLabel.h"
#include "desktop/FinderPanel.h"
#include "desktop/FinderView.h"
#include "desktop/Translation.h"
#include "model/FinderModel.h"
#include "model/ModelTexts.h"
#include "platform/FinderError.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QXmlStreamReader>

#include <functional>
#include <utime.h>
#include <vector>

namespace {

// One message of the translation file.
struct Message {
    QString context;
    QString source;
    QStringList translations; // one, or one per plural form
    // False when the translation element carries a type attribute, as Qt Linguist writes for
    // unfinished entries.
    bool finished = true;
};

// Reads the file as a stream, in the order Qt Linguist writes it: the name of a context, then its
// messages, each with the source before the translation. A file that cannot be opened gives an
// empty list, and malformed XML ends the loop with the messages found so far.
QList<Message> messages(const QString &path)
{
    QList<Message> found;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return found;
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            // Kept for the messages that follow, until the next context name replaces it.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            found.append({context, xml.readElementText(), {}, true});
        } else if (xml.name() == QLatin1String("translation")) {
            // Fills the message that the preceding source element appended; last() needs that
            // element to have come first.
            Message &message = found.last();
            message.finished = xml.attributes().value(QLatin1String("type")).isEmpty();
            // Plural forms come as children, a plain translation as text.
            QString text;
            // Runs to the closing tag of this translation; the atEnd() test ends it on a truncated
            // file. The text of a plural form is consumed by readElementText(), so what collects
            // in text beside such forms is the white space between them, which is then dropped.
            while (!xml.atEnd() && !(xml.isEndElement() && xml.name() == QLatin1String("translation"))) {
                xml.readNext();
                if (xml.isStartElement() && xml.name() == QLatin1String("numerusform"))
                    message.translations << xml.readElementText();
                else if (xml.isCharacters())
                    text += xml.text();
            }
            // An empty translation still yields one empty string, which translationIsComplete()
            // rejects.
            if (message.translations.isEmpty())
                message.translations << text.trimmed();
        }
    }
    return found;
}

// The placeholders of a text, sorted: %1, %2, %n.
QStringList placeholders(const QString &text)
{
    // Sorting lets a translation reorder its words: "%2 in %1" and "%1: %2" both give %1, %2.
    // Repeated markers are kept, so their number has to agree too. A single digit is matched, so
    // %10 would count as %1.
    static const QRegularExpression marker(QStringLiteral("%(\\d|n)"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

// The words the panel shows: labels, buttons, and each text field's text
// or, when empty, its placeholder.
QStringList shownTexts(const QWidget *panel)
{
    QStringList texts;
    // The search covers children at any depth. isVisibleTo() tells whether a widget would show
    // along with the panel, so pages hidden inside it are left out.
    for (const QWidget *widget : panel->findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(panel))
            continue;
        QString text;
        // The full text is taken, so that a narrow label cannot make an expected phrase go
        // missing.
        if (const auto *elided = qobject_cast<const ElidedLabel *>(widget))
            text = elided->fullText();
        else if (const auto *label = qobject_cast<const QLabel *>(widget))
            text = label->text();
        else if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            text = button->text();
        else if (const auto *field = qobject_cast<const QLineEdit *>(widget))
            text = field->text().isEmpty() ? field->placeholderText() : field->text();
        if (!text.isEmpty())
            texts << text;
    }
    return texts;
}

// Makes `locale` the language of the texts made from now on.
void speak(const QLocale &locale)
{
    // findChildren() returns a list of its own, so deleting the children while going through it is
    // fine. Without this step an earlier translator would stay installed and go on answering.
    for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    Translation::install(*QCoreApplication::instance(), locale);
}

// The panel as the program shows it at launch (shown, active, the keyboard
// in the search field), drawn here in the language of `locale`.
QImage panelAtLaunch(const QLocale &locale)
{
    // Gives a null image when the search field never gets the focus, which the caller has to
    // check.
    speak(locale);
    QImage picture;
    {
        // The inner block destroys the panel, then the model, then the services before the
        // language changes back.
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        QApplication::setActiveWindow(&panel);
        // The focus may arrive some events after activation. A picture taken earlier would lack
        // the caret and differ from the program's.
        if (QTest::qWaitFor([&panel] { return panel.view()->searchField()->hasFocus(); }))
            picture = panel.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    // The other tests count on the German installed by initTestCase().
    speak(QLocale(QLocale::German, QLocale::Germany));
    return picture;
}

// Runs the program to its end.
struct Run {
    // Stays -1 when the program does not start, crashes or runs out of time, so 0 means a normal,
    // successful end.
    int status = -1;
    QString err;
};

// Waits in an event loop that three things can end: the program finishing, a process error, or two
// minutes passing. The error signal is needed because a program that fails to start never emits
// finished().
Run runProgram(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    process.start(QStringLiteral(ORVANE_BINARY_DIR "/orvane"), args);
    loop.exec();
    // Still running means that the time was up. The program is killed and the default result
    // returned, with status -1 and no error text.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // exitCode() has a meaning after a normal exit alone, so a crash is mapped to -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// The desktop application in German: the words of the drawn panel, the
// completeness of the translation, and the language chosen by the locale.
class TranslationTest : public QObject {
    Q_OBJECT

    enum State { Empty, Highlighted, Running, EmailStep, CodeStep, Refused, CardPending };

    QTemporaryDir home;
    QString fileA, fileB;
    // Replies of tool calls that enter() began. They are kept here because a call waiting for an
    // answer outlives enter(); cleanup() drops them after each test row.
    std::vector<QCoro::Task<ToolReply>> tools;

    // Changes the model and touches no widget, so the panel has to follow the model by itself for
    // a test to see the new state.
    void enter(FinderModel &model, State state)
    {
        switch (state) {
        case Empty:
            break;
        case Highlighted:
            model.setResults({FileItem::fromPath(fileA), FileItem::fromPath(fileB)});
            model.setSelection(fileB); // a highlighted row hides its age: fileA shows it
            break;
        case Running:
            model.setWorking(true);
            model.setQuestion(QStringLiteral("PDFs vom letzten März"));
            // Goes through the same description as a real tool call; the running row expects it as
            // "Liste", the folder and "auf".
            model.setStatus(FinderAgent::describe(QStringLiteral("ls"), {{QStringLiteral("path"), home.path()}}));
            break;
        case EmailStep:
            model.setSignIn(FinderModel::SignIn::enterEmail());
            break;
        case CodeStep:
            model.setSignIn(FinderModel::SignIn::enterCode(QStringLiteral("anna@example.org")));
            break;
        case Refused:
            // describeFailure() takes an exception pointer, so the error is wrapped without being
            // thrown.
            model.setError(ModelTexts::describeFailure(std::make_exception_ptr(SignInRequired())));
            break;
        case CardPending:
            // Nobody answers this request, so its card is still open when the texts are read. Two
            // paths make the question use the plural, "2 Objekte".
            tools.push_back(model.callTool(QStringLiteral("trash_files"),
                                           {{QStringLiteral("paths"), QJsonArray{fileA, fileB}}}));
            break;
        }
    }

private slots:
    void initTestCase()
    {
        // The program's pictures show the caret steadily; so do these.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        // A translation that cannot be installed fails the test here, before the other tests run
        // against English texts.
        QVERIFY(Translation::install(*QCoreApplication::instance(), QLocale(QLocale::German, QLocale::Germany)));
        QVERIFY(home.isValid());
        fileA = home.filePath(QStringLiteral("rechnung-maerz.pdf"));
        fileB = home.filePath(QStringLiteral("notizen.txt"));
        for (const QString &path : {fileA, fileB}) {
            QFile file(path);
            // Opening for writing is enough to create the file; the content does not matter.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Three hours old: the row's age is a German phrase as well.
        const time_t then = QDateTime::currentDateTime().addSecs(-3 * 3600).toSecsSinceEpoch();
        // Access and modification time are set alike, 3 * 3600 = 10800 seconds back.
        const utimbuf times{then, then};
        QCOMPARE(::utime(QFile::encodeName(fileA).constData(), &times), 0);
    }

    void cleanup() { tools.clear(); }

    void panelSpeaksGerman_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("german");
        QTest::addColumn<QStringList>("english");

        const QString find = QStringLiteral("Datei suchen oder beschreiben und Eingabetaste drücken");
        // The third column holds texts that must not appear. Comparison is by whole text and case,
        // so the German "Esc" passes while the English "esc" would fail.
        QTest::newRow("empty") << int(Empty)
                               << QStringList{find,
                                              "Geben Sie einen Dateinamen ein, um sofort Treffer zu sehen.\n"
                                              "Beschreiben Sie, was Sie suchen, und drücken Sie die Eingabetaste, "
                                              "um die KI zu fragen.",
                                              "KI fragen",
                                              "Wählen",
                                              "Esc",
                                              "Schließen"}
                               << QStringList{"Ask AI", "Choose", "Close", "esc"};
        QTest::newRow("highlighted") << int(Highlighted)
                                     << QStringList{"Öffnen", "Strg+R", "Im Ordner zeigen", "In den Papierkorb"}
                                     << QStringList{"Open", "Show in Folder", "Move to Trash"};
        QTest::newRow("running") << int(Running)
                                 << QStringList{"Weiter fragen", "Stopp", "Liste " + home.path() + " auf", "Senden",
                                                "Neue Suche"}
                                 << QStringList{"Ask a follow-up", "Stop", "Send", "New search"};
        QTest::newRow("email step") << int(EmailStep)
                                    << QStringList{"Ihre E-Mail-Adresse",
                                                   "Melden Sie sich an, um mit KI zu suchen. Geben Sie Ihre "
                                                   "E-Mail-Adresse ein und drücken Sie die Eingabetaste. Orvane "
                                                   "verwendet Ihr Brevant-Konto."}
                                    << QStringList{"Your email address"};
        QTest::newRow("code step") << int(CodeStep)
                                   << QStringList{"Der 6-stellige Code",
                                                  "Wir haben einen Code an anna@example.org gesendet. Geben Sie "
                                                  "ihn ein und drücken Sie die Eingabetaste."}
                                   << QStringList{"The 6-digit code"};
        QTest::newRow("failure") << int(Refused) << QStringList{"Melden Sie sich an, um mit KI zu suchen."}
                                 << QStringList{"Sign in to search with AI."};
        QTest::newRow("card") << int(CardPending)
                              << QStringList{"2 Objekte in den Papierkorb verschieben?", "Ablehnen", "Erlauben"}
                              << QStringList{"Deny", "Allow"};
    }

    void panelSpeaksGerman()
    {
        QFETCH(int, state);
        QFETCH(QStringList, german);
        QFETCH(QStringList, english);
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        enter(model, State(state));

        // Read straight after enter() with no event loop between, so the panel has to be up to
        // date as soon as the model's calls return.
        const QStringList shown = shownTexts(&panel);
        for (const QString &text : german)
            QVERIFY2(shown.contains(text), qPrintable(text + QStringLiteral(" not in: ") + shown.join(" | ")));
        for (const QString &text : english)
            QVERIFY2(!shown.contains(text), qPrintable(text));
        model.stop();
    }

    void rowsShowGermanAges()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        // enter() selects fileB, which leaves the age visible in the row of fileA, the file made
        // three hours old.
        enter(model, Highlighted);
        QVERIFY(panel.view()->rowTexts(fileA).contains(QStringLiteral("vor 3 Stunden")));
    }

    // Assistive technologies read the controls' names in German too, the row
    // buttons and the rename field among them.
    void accessibleNamesInGerman()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        enter(model, Highlighted);
        model.setNewName(QStringLiteral("rechnung.pdf"));
        // The rename field expected below belongs to this state, so one row has to be in it before
        // the tree is walked.
        model.setRenaming(fileA);
        QStringList names;
        // A std::function, since a lambda held in an auto variable could not call itself by name.
        std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
            // Role and name go into one string, so that a name counts only on the right kind of
            // control: a button called "Im Ordner zeigen" becomes "43 Im Ordner zeigen".
            names << QStringLiteral("%1 %2").arg(int(node->role())).arg(node->text(QAccessible::Name));
            for (int i = 0; i < node->childCount(); ++i)
                walk(node->child(i));
        };
        walk(QAccessible::queryAccessibleInterface(&panel));
        for (const auto &[role, name] :
             std::initializer_list<std::pair<QAccessible::Role, QString>>{{QAccessible::List, "Ergebnisse"},
                                                                          {QAccessible::Button, "Im Ordner zeigen"},
                                                                          {QAccessible::Button, "In den Papierkorb"},
                                                                          {QAccessible::EditableText, "Neuer Name"}}) {
            const QString wanted = QStringLiteral("%1 %2").arg(int(role)).arg(name);
            QVERIFY2(names.contains(wanted), qPrintable(wanted + QStringLiteral(" not in: ") + names.join(" | ")));
        }
    }

    void modelTextsInGerman_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QList<QUrl> one{QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt"))};
        QList<QUrl> ten;
        for (int i = 0; i < 10; ++i)
            ten << QUrl::fromLocalFile(QStringLiteral("/tmp/%1.txt").arg(i));
        // The texts are made here, while the rows are built. That works because Qt Test runs
        // initTestCase(), and so installs German, before any data function.
        QTest::newRow("quoted name") << ModelTexts::describe(one) << "\u201Ea.txt\u201C";
        QTest::newRow("plural") << ModelTexts::describe(ten) << "10 Objekte";
        // Ten files are more than the list spells out: eight are named and the last line counts
        // the other two.
        QTest::newRow("more") << ModelTexts::list(ten).split('\n').last() << "und 2 weitere";
    }

    void modelTextsInGerman()
    {
        QFETCH(QString, text);
        QTEST(text, "expected");
    }

    // Every message is translated and keeps its placeholders: a lost %1
    // would drop a file name from the sentence.
    void translationIsComplete_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("translations");
        QTest::addColumn<bool>("finished");
        const QList<Message> all = messages(QStringLiteral(ORVANE_SOURCE_DIR "/translations/orvane_de.ts"));
        // An empty list would give the test no rows and leave the translation unchecked.
        QVERIFY(!all.isEmpty());
        for (const Message &m : all) {
            // Context and the first 40 characters of the source name the row, so a failure points
            // to its message.
            QTest::addRow("%s: %s", qPrintable(m.context), qPrintable(m.source.left(40)))
                    << m.context << m.source << m.translations << m.finished;
        }
    }

    void translationIsComplete()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, translations);
        QFETCH(bool, finished);
        QVERIFY(finished);
        for (const QString &translation : translations) {
            QVERIFY(!translation.isEmpty());
            // Applied to every plural form by itself, so each has to keep its %n if the source has
            // one.
            QCOMPARE(placeholders(translation), placeholders(source));
        }
    }

    // The real program picks its language from the environment, as a
    // desktop session sets it: its picture is, pixel for pixel, the panel
    // drawn here in the language expected, and not the one in the other.
    void programFollowsTheLocale_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("german");
        // The rows with de_AT and de_CH expect the same picture as de_DE: one German translation
        // serves all three countries.
        QTest::newRow("LANG") << "LANG"
                              << "de_DE.UTF-8" << true;
        QTest::newRow("LC_ALL") << "LC_ALL"
                                << "de_AT.UTF-8" << true;
        QTest::newRow("LC_MESSAGES") << "LC_MESSAGES"
                                     << "de_CH.UTF-8" << true;
        QTest::newRow("English") << "LANG"
                                 << "en_GB.UTF-8" << false;
        // A language without a translation falls back to the English source texts.
        QTest::newRow("no translation") << "LANG"
                                        << "fr_FR.UTF-8" << false;
    }

    void programFollowsTheLocale()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(bool, german);
        const QImage inGerman = panelAtLaunch(QLocale(QLocale::German, QLocale::Germany));
        const QImage inEnglish = panelAtLaunch(QLocale(QLocale::English, QLocale::UnitedStates));
        // A null image means that panelAtLaunch() never saw the focus in the search field.
        QVERIFY(!inGerman.isNull() && !inEnglish.isNull());
        // If the two pictures were equal, a match below would say nothing about the language.
        QVERIFY(inGerman != inEnglish);

        // Starting from this process's environment keeps display and font settings the same for
        // both, which a comparison by pixel needs.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These take precedence over LANG and would let the tester's own settings decide the
        // language.
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        // A neutral base which the tested variable has to override. In the LC_ALL row LANG stays
        // C.UTF-8, so German can come from LC_ALL alone; in the LANG rows the next insert replaces
        // this value.
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(variable, value);
        QTemporaryDir out;
        const QString path = out.filePath(QStringLiteral("panel.png"));
        const Run run = runProgram({QStringLiteral("--snapshot"), path}, env);
        QCOMPARE(run.status, 0);
        // Images of different formats compare unequal, so this one gets the same format as those
        // from panelAtLaunch().
        const QImage picture = QImage(path).convertToFormat(QImage::Format_ARGB32);
        // Checked ahead of the pixels, so that a panel of another size is reported as such.
        QCOMPARE(picture.size(), inGerman.size());

        QVERIFY2(picture == (german ? inGerman : inEnglish),
                 german ? "not the panel drawn here in German" : "not the panel drawn here in English");
    }
};

// Widgets need a QApplication, which this macro creates before the tests run.
QTEST_MAIN(TranslationTest)
#include "TranslationTest.moc"
