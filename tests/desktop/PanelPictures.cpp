// Draws the panel in the states that `orvane --snapshot` cannot wait for,
// because the agent is still working in them: an answer streaming with its
// status line, and approval cards (one file; many files; Allow focused from
// the keyboard). The model is put into each state
// directly and the picture is drawn exactly as --snapshot draws it.
//
//   PanelPictures <output folder> <home folder with the fixture files>

#include "support/FakeDesktopServices.h"

#include "desktop/ConfirmationCard.h"
#include "desktop/FinderPanel.h"
#include "desktop/FinderView.h"
#include "desktop/Snapshot.h"
#include "model/FinderModel.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // A steady caret, as in the program's own pictures.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    if (argc < 3) {
        std::fputs("usage: PanelPictures <output folder> <home folder>\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QDir home(QString::fromLocal8Bit(argv[2]));
    FakeDesktopServices desktop;

    auto settle = [] { QTest::qWait(300); };
    {
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        model.setWorking(true);
        model.setQuestion(QStringLiteral("invoices from Acme this year"));
        model.setSession(QStringLiteral("thread-1"));
        model.setAnswer(QStringLiteral("I found **two invoices** from Acme in `~/Documents/Invoices`:\n"
                                       "the March one is the newest, the February one came yesterday.\n\n"
                                       "Looking for more in your Downloads…"));
        model.setStatus(QStringLiteral("Searching “acme” in ~/Downloads"));
        model.setResults(
                {FileItem::fromPath(home.filePath(QStringLiteral("Documents/Invoices/invoice-2026-03-acme.pdf")),
                                    QStringLiteral("Acme invoice for March 2026, the newest")),
                 FileItem::fromPath(home.filePath(QStringLiteral("Documents/Invoices/invoice-2026-02-acme.pdf")),
                                    QStringLiteral("Acme invoice for February 2026"))});
        model.setResultsTitle(QStringLiteral("Acme invoices"));
        settle();
        if (Snapshot::write(&panel, out.filePath(QStringLiteral("answer.png"))) != Snapshot::Written)
            return 1;
    }
    {
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        model.setWorking(true);
        model.setQuestion(QStringLiteral("clean up the old invoice drafts"));
        model.setSession(QStringLiteral("thread-2"));
        model.setAnswer(QStringLiteral("The February draft is superseded by the final invoice."));
        model.setResults(
                {FileItem::fromPath(home.filePath(QStringLiteral("Documents/Invoices/invoice-2026-02-acme.pdf")),
                                    QStringLiteral("An older draft"))});
        model.setResultsTitle(QStringLiteral("Drafts"));
        auto card = model.confirm(QStringLiteral("Move “invoice-2026-02-acme.pdf” to the Trash?"),
                                  QStringLiteral("~/Documents/Invoices/invoice-2026-02-acme.pdf"));
        settle();
        if (Snapshot::write(&panel, out.filePath(QStringLiteral("approval.png"))) != Snapshot::Written)
            return 1;
    }
    {
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        model.setWorking(true);
        model.setQuestion(QStringLiteral("file this year's scans in Archive"));
        model.setSession(QStringLiteral("thread-3"));
        model.setAnswer(QStringLiteral("I found twelve scans from this year in your Downloads."));
        QStringList scans;
        QList<FileItem> rows;
        for (int month = 1; month <= 12; ++month) {
            const QString name = QStringLiteral("Downloads/scan-2026-%1.pdf").arg(month, 2, 10, QLatin1Char('0'));
            scans << QStringLiteral("~/") + name;
            rows << FileItem::fromPath(home.filePath(name));
        }
        model.setResults(rows);
        model.setResultsTitle(QStringLiteral("Scans of 2026"));
        auto card = model.confirm(QStringLiteral("Move 12 files to “Archive”?"),
                                  scans.join(QLatin1Char('\n')) + QStringLiteral("\n→ ~/Archive"));
        settle();
        if (Snapshot::write(&panel, out.filePath(QStringLiteral("many-files.png"))) != Snapshot::Written)
            return 1;
        // Tab from the search field, twice: Allow has the keyboard.
        panel.view()->card()->allowButton()->setFocus(Qt::TabFocusReason);
        settle();
        if (Snapshot::write(&panel, out.filePath(QStringLiteral("card-keyboard.png"))) != Snapshot::Written)
            return 1;
    }
    return 0;
}
