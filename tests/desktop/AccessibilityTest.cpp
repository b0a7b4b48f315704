/*
 * Puts a real FinderPanel into one of five states by setting the FinderModel directly, with no
 * agent run, then examines it as assistive technologies and the keyboard would. The tree tests
 * flatten the accessibility tree into a list of nodes and check names, roles, parents and rows;
 * the others walk the focus chain or send key presses and look at the model. Each test builds its
 * own desktop, model and panel, shows the panel, enters a state and, where the layout may still be
 * changing, waits for it to settle. The two files and the pending confirmation tasks are shared
 * through the test object.
 */
#include "support/FakeDesktopServices.h"

#include "desktop/ConfirmationCard.h"
#include "desktop/FinderPanel.h"
#include "desktop/FinderView.h"
#include "desktop/PanelActions.h"
#include "model/FinderModel.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <utime.h>
#include <vector>

namespace {

// The roles a person acts on: each needs a name to be found and used.
bool interactive(QAccessible::Role role)
{
    // PushButton is Qt's second name for Button, so the buttons that namesAndRoles lists as Button
    // count here too. StaticText, ProgressBar and Grouping fall to the default and are not
    // required to have a name.
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::Table:
    case QAccessible::Cell:
    case QAccessible::Link:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
        return true;
    default:
        return false;
    }
}

// What the checks need from one element, read once by collect(). `object` can be null, as for an
// item that has no QObject of its own. `iface` is not owned here and is only good while the
// element exists, so a list of nodes is used before the panel changes.
struct Node {
    QAccessible::Role role;
    QString name;
    QString description;
    QObject *object;
    QAccessibleInterface *iface;
};

// Every shown element under `root`, through the accessibility interfaces
// assistive technologies use.
void collect(QAccessibleInterface *node, QList<Node> &into)
{
    // An invisible element ends the walk here, so its children are left out with it, whatever
    // their own state says.
    if (!node || !node->isValid() || node->state().invisible)
        return;
    into.append(
            {node->role(), node->text(QAccessible::Name), node->text(QAccessible::Description), node->object(), node});
    // Parents come before their children, and siblings keep the order of the tree.
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), into);
}

QList<Node> shown(QWidget *panel)
{
    QList<Node> nodes;
    collect(QAccessible::queryAccessibleInterface(panel), nodes);
    return nodes;
}

// The list item that holds `node`, going up its parents; empty when none.
QString rowOf(QAccessibleInterface *node)
{
    // Starts at the parent, so a list item is not its own row: the "row, with folder and note"
    // case expects an empty answer.
    for (QAccessibleInterface *up = node ? node->parent() : nullptr; up; up = up->parent()) {
        if (up->role() == QAccessible::ListItem)
            return up->text(QAccessible::Name);
    }
    return {};
}

// The widgets Tab visits from the search field, in order, until it comes
// back.
QList<QWidget *> tabOrder(QWidget *panel, QWidget *start)
{
    QList<QWidget *> visited{start};
    // The focus chain is a ring through the widgets of the window, so reaching `start` again means
    // all have been seen.
    for (QWidget *w = start->nextInFocusChain(); w && w != start; w = w->nextInFocusChain()) {
        // The chain also holds widgets that Tab skips: hidden or disabled ones, and those whose
        // focus policy lacks TabFocus.
        if (w->window() == panel && w->isVisibleTo(panel) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            visited << w;
    }
    return visited;
}

} // namespace

// The panel through assistive technologies and the keyboard alone.
class AccessibilityTest : public QObject {
    Q_OBJECT

    enum State { Empty, Highlighted, Running, CardPending, Renaming };

    QTemporaryDir home;
    QString fileA, fileB;
    // The unanswered confirm() tasks from enter(). They are kept here so that a card's task
    // outlives that call and a test can ask whether it is done.
    std::vector<QCoro::Task<bool>> cards;

    // Sets the model the way a run or the user would leave it. Tests call it after show(), so the
    // panel has to take up the changes while it is visible.
    void enter(FinderModel &model, State state)
    {
        switch (state) {
        case Empty:
            break;
        case Highlighted:
        // Renaming is Highlighted with more on top: the same two rows and the first one selected,
        // then the rename field opened on that row.
        case Renaming:
            model.setResults(
                    {FileItem::fromPath(fileA, QStringLiteral("the March invoice")), FileItem::fromPath(fileB)});
            model.setResultsTitle(QStringLiteral("File names"));
            model.setSelection(fileA);
            if (state == Renaming) {
                model.setNewName(QStringLiteral("invoice.pdf"));
                model.setRenaming(fileA);
            }
            break;
        case Running:
            model.setWorking(true);
            model.setQuestion(QStringLiteral("PDFs from last March"));
            model.setAnswer(QStringLiteral("Looking in **Documents**."));
            model.setStatus(QStringLiteral("Listing ~/Documents"));
            break;
        case CardPending:
            model.setWorking(true);
            model.setStatus(QStringLiteral("Asking to move files to the Trash"));
            model.setResults({FileItem::fromPath(fileA), FileItem::fromPath(fileB)});
            // Nothing waits for the task here. It stays pending until the card is answered, which
            // is the state the tests want.
            cards.push_back(model.confirm(QStringLiteral("Move 2 items to the Trash?"), QStringLiteral("a\nb")));
            break;
        }
    }

    // Widgets added to a shown layout appear on the next turn of the loop.
    static bool settled(FinderPanel &panel)
    {
        // With no card there is nothing to wait for, and the result is true at once. The card is
        // looked up again on each try, and false means it was still hidden when qWaitFor gave up.
        return QTest::qWaitFor([&panel] {
            ConfirmationCard *card = panel.view()->card();
            return !card || card->isVisible();
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        fileA = home.filePath(QStringLiteral("invoice-march.pdf"));
        fileB = home.filePath(QStringLiteral("notes.txt"));
        for (const QString &path : {fileA, fileB}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Three hours and one minute back, 10,860 seconds. The extra minute keeps the file's age
        // past three full hours when namesAndRoles expects "3 hours ago". Only fileA is changed;
        // fileB keeps its creation time.
        const time_t then = QDateTime::currentDateTime().addSecs(-3 * 3600 - 60).toSecsSinceEpoch();
        const utimbuf times{then, then};
        QCOMPARE(::utime(QFile::encodeName(fileA).constData(), &times), 0);
    }

    // QtTest runs this after each test function or data row, so cards.back() in a later test is
    // that test's own task.
    void cleanup() { cards.clear(); }

    // The rows shared by everyControlIsNamed and treeReadsBothWays. QtTest doesn't run it as a
    // test, because its name ends in _data. A new State needs a row here to be covered by both.
    void states_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("empty") << int(Empty);
        QTest::newRow("highlighted row") << int(Highlighted);
        QTest::newRow("running") << int(Running);
        QTest::newRow("card pending") << int(CardPending);
        QTest::newRow("renaming") << int(Renaming);
    }

    // Every control a person acts on has a name and a proper role.
    void everyControlIsNamed_data() { states_data(); }

    void everyControlIsNamed()
    {
        QFETCH(int, state);
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        enter(model, State(state));
        QVERIFY(settled(panel));

        const QList<Node> nodes = shown(&panel);
        QVERIFY(!nodes.isEmpty());
        for (const Node &node : nodes) {
            // An element of any other role may go without a name; those are left to the role check
            // below.
            if (interactive(node.role)) {
                QVERIFY2(!node.name.trimmed().isEmpty(),
                         qPrintable(QStringLiteral("unnamed %1 (%2)")
                                            .arg(int(node.role))
                                            .arg(node.object ? node.object->metaObject()->className() : "item")));
            }
            // A widget without a role of its own would be announced as a
            // bare "client" area.
            if (auto *widget = qobject_cast<QWidget *>(node.object); widget && widget != &panel)
                QVERIFY2(node.role != QAccessible::Client || node.name.isEmpty(),
                         qPrintable(QStringLiteral("%1 named %2 has no role")
                                            .arg(widget->metaObject()->className(), node.name)));
        }
    }

    // What each part of the panel is called and what it is.
    void namesAndRoles_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("description");
        // Read through QTEST at the end of the test, so it has no QFETCH.
        QTest::addColumn<QString>("row"); // the list item that holds it
        const QString row = QStringLiteral("invoice-march.pdf");
        QTest::newRow("search field") << int(Empty) << "Search" << int(QAccessible::EditableText) << ""
                                      << "";
        QTest::newRow("result list") << int(Highlighted) << "Results" << int(QAccessible::List) << ""
                                     << "";
        // %1 stands for the temporary folder, whose path is known only at run time; the test fills
        // it in. An empty description in this table means that it is not checked.
        QTest::newRow("row, with folder and note") << int(Highlighted) << row << int(QAccessible::ListItem)
                                                   << QStringLiteral("%1, the March invoice, 3 hours ago") << "";
        QTest::newRow("row button: show")
                << int(Highlighted) << "Show in Folder" << int(QAccessible::Button) << "" << row;
        QTest::newRow("row button: rename") << int(Highlighted) << "Rename" << int(QAccessible::Button) << "" << row;
        QTest::newRow("row button: move") << int(Highlighted) << "Move To…" << int(QAccessible::Button) << "" << row;
        QTest::newRow("row button: trash")
                << int(Highlighted) << "Move to Trash" << int(QAccessible::Button) << "" << row;
        // Read-only: offered as text to read, not to edit.
        QTest::newRow("answer") << int(Running) << "Answer" << int(QAccessible::StaticText) << ""
                                << "";
        QTest::newRow("busy indicator") << int(Running) << "Working" << int(QAccessible::ProgressBar) << ""
                                        << "";
        QTest::newRow("stop") << int(Running) << "Stop" << int(QAccessible::Button) << ""
                              << "";
        QTest::newRow("card") << int(CardPending) << "Move 2 items to the Trash?" << int(QAccessible::Grouping)
                              << "a\nb"
                              << "";
        QTest::newRow("allow") << int(CardPending) << "Allow" << int(QAccessible::Button) << ""
                               << "";
        QTest::newRow("deny") << int(CardPending) << "Deny" << int(QAccessible::Button) << ""
                              << "";
        // The only row that enters Renaming. The field must sit inside the list item of the file
        // being renamed, not beside the list.
        QTest::newRow("rename field") << int(Renaming) << "New name" << int(QAccessible::EditableText) << "" << row;
    }

    void namesAndRoles()
    {
        QFETCH(int, state);
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, description);
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        enter(model, State(state));
        QVERIFY(settled(panel));

        const QList<Node> nodes = shown(&panel);
        // Gathered for the failure message only: it tells a missing name (no roles listed) from a
        // name with the wrong role.
        QStringList roles;
        for (const Node &n : nodes) {
            if (n.name == name)
                roles << QString::number(int(n.role));
        }
        // Name and role must match on the same element, since a name alone may belong to more than
        // one.
        auto found = std::find_if(nodes.begin(), nodes.end(),
                                  [&](const Node &n) { return n.name == name && int(n.role) == role; });
        QVERIFY2(found != nodes.end(), qPrintable(name + QStringLiteral(" has the roles ") + roles.join(',')));
        if (!description.isEmpty())
            QCOMPARE(found->description, description.arg(home.path()));
        QTEST(rowOf(found->iface), "row");
    }

    // The tree reads the same from the top down as from any element up: each
    // child names its parent, and the parent knows the child's place. Every
    // control shown in the panel is in it.
    void treeReadsBothWays_data() { states_data(); }

    void treeReadsBothWays()
    {
        QFETCH(int, state);
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        enter(model, State(state));
        QVERIFY(settled(panel));

        // First from the top down. For each node, every child must name that node as its parent
        // and have the index it was fetched with. This looks at all children, including invisible
        // ones that collect() left out of the list.
        const QList<Node> nodes = shown(&panel);
        for (const Node &node : nodes) {
            for (int i = 0; i < node.iface->childCount(); ++i) {
                QAccessibleInterface *child = node.iface->child(i);
                QVERIFY(child);
                const QString what = QStringLiteral("%1 '%2' in '%3'")
                                             .arg(int(child->role()))
                                             .arg(child->text(QAccessible::Name), node.name);
                // Compares the interface pointers themselves, so a second interface made for the
                // same parent would fail.
                QVERIFY2(child->parent() == node.iface, qPrintable(what + QStringLiteral(": another parent")));
                QCOMPARE(node.iface->indexOfChild(child), i);
            }
        }
        // Then from the widgets: a control that shows in the panel but was never reached from the
        // root would go unnoticed by the walk above.
        for (QWidget *widget : panel.findChildren<QWidget *>()) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
            // Left out are widgets hidden inside the panel, those without an interface, and those
            // whose role isn't one a person acts on.
            if (!widget->isVisibleTo(&panel) || !iface || !interactive(iface->role()))
                continue;
            const bool listed =
                    std::any_of(nodes.begin(), nodes.end(), [&](const Node &n) { return n.object == widget; });
            QVERIFY2(listed,
                     qPrintable(QStringLiteral("%1 '%2' is not in the tree")
                                        .arg(widget->metaObject()->className(), iface->text(QAccessible::Name))));
        }
    }

    // Tab visits the controls in the order they show, top to bottom, and
    // reaches the card's buttons and the result list.
    void tabFollowsTheVisualOrder_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("expected"); // how many stops Tab makes
        QTest::newRow("empty") << int(Empty) << 1;
        QTest::newRow("running") << int(Running) << 4;
        QTest::newRow("card pending") << int(CardPending) << 5;
    }

    void tabFollowsTheVisualOrder()
    {
        QFETCH(int, state);
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        enter(model, State(state));
        QVERIFY(settled(panel));

        FinderView *view = panel.view();
        const QList<QWidget *> order = tabOrder(&panel, view->searchField());
        QStringList names;
        // Below any real position, so a field at the very top, at 0, passes the first comparison.
        int lastTop = -1;
        for (QWidget *w : order) {
            names << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(':') + w->accessibleName()
                            + (qobject_cast<QPushButton *>(w) ? static_cast<QPushButton *>(w)->text() : QString());
            // Measured in the panel's coordinates, because a widget's own position is relative to
            // its parent and can't be compared across parents.
            const int top = w->mapTo(&panel, QPoint(0, 0)).y();
            // Equal tops pass, so controls side by side may follow each other. The message lists
            // the stops up to the one out of order.
            QVERIFY2(top >= lastTop, qPrintable(names.join(QStringLiteral(" → "))));
            lastTop = top;
        }
        if (state == Empty)
            QCOMPARE(order.size(), 2); // the field and the (empty) result list
        if (state == CardPending) {
            QVERIFY(view->card());
            // indexOf() gives -1 for a button that Tab never reaches. Index 0 is the search field,
            // so `deny > 0` rules out a missing Deny button, and Allow must be the very next stop.
            const qsizetype deny = order.indexOf(view->card()->denyButton());
            const qsizetype allow = order.indexOf(view->card()->allowButton());
            QVERIFY2(deny > 0 && allow == deny + 1, qPrintable(names.join(QStringLiteral(" → "))));
            // Also fails when the list is not a stop at all, as -1 is never above the index of
            // Allow.
            QVERIFY(order.indexOf(view->resultList()) > allow);
        }
    }

    // Without a mouse: Tab to the card, Return presses the focused button.
    void cardIsAnsweredFromTheKeyboard()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        // A widget has keyboard focus only in the active window, so without this the hasFocus()
        // wait below could time out.
        QApplication::setActiveWindow(&panel);
        enter(model, CardPending);
        QVERIFY(settled(panel));
        QVERIFY(panel.view()->card());
        QPushButton *allow = panel.view()->card()->allowButton();
        allow->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(allow->hasFocus());
        QTest::keyClick(allow, Qt::Key_Return);
        // The key press must finish the task that confirm() returned as well as take the card
        // away; the next line checks the second part.
        QTRY_VERIFY(cards.back().isReady());
        QVERIFY(model.confirmations().isEmpty());
    }

    // Arrows in the list move the highlight, and the highlighted row is the
    // list's current item, the one a screen reader announces.
    void rowsAreReachedFromTheKeyboard()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        QApplication::setActiveWindow(&panel);
        enter(model, Highlighted);
        QListView *list = panel.view()->resultList();
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_Down);
        // enter() selected fileA, the first row, so one Down lands on fileB. The model's
        // selection, the list's current index and the accessible focus must then all agree on it.
        QCOMPARE(model.selection(), std::optional<QString>(fileB));
        QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("notes.txt"));
        QAccessibleInterface *focused = QAccessible::queryAccessibleInterface(list)->focusChild();
        QVERIFY(focused);
        QCOMPARE(focused->text(QAccessible::Name), QStringLiteral("notes.txt"));
        QVERIFY(focused->state().focused && focused->state().selected);
        // Return on the highlighted row opens it, and the fake desktop records the one file.
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(desktop.opened.size(), 1);
    }

    // The rows in the tree follow the list, and the row buttons go with the
    // highlight.
    void treeFollowsTheList()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderPanel panel(model, desktop);
        panel.show();
        enter(model, Highlighted);
        // Fetched once and used through all the changes below, so it must report the rows as they
        // are now, not as they were when it was fetched.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(panel.view()->resultList());
        // Gives each row as "name:children". A highlighted row has one child, the element that
        // holds its buttons or rename field, and other rows have none.
        auto rows = [list] {
            QStringList found;
            for (int i = 0; i < list->childCount(); ++i) {
                QAccessibleInterface *row = list->child(i);
                found << row->text(QAccessible::Name) + QStringLiteral(":%1").arg(row->childCount());
            }
            return found;
        };
        QCOMPARE(rows(), QStringList({"invoice-march.pdf:1", "notes.txt:0"}));
        model.setSelection(fileB);
        // Moving the highlight takes the child from the first row and gives it to the second.
        QCOMPARE(rows(), QStringList({"invoice-march.pdf:0", "notes.txt:1"}));
        model.setResults({FileItem::fromPath(fileB)});
        // The new list still contains the selected file, so the highlight outlives the change of
        // results.
        QCOMPARE(rows(), QStringList({"notes.txt:1"})); // still highlighted
        model.setResults({FileItem::fromPath(fileB), FileItem::fromPath(fileA)});
        model.setSelection(fileA);
        model.setNewName(QStringLiteral("invoice.pdf"));
        model.setRenaming(fileA);
        // The order is now reversed, and the child follows the file, not the position:
        // invoice-march.pdf is second and has it.
        QCOMPARE(rows(), QStringList({"notes.txt:0", "invoice-march.pdf:1"}));
        // From the list down: the second row, its single child, then the first element in that,
        // which is the rename field while renaming.
        QCOMPARE(list->child(1)->child(0)->child(0)->text(QAccessible::Name), QStringLiteral("New name"));
    }
};

// These tests need widgets, so this main creates a QApplication, unlike the guiless one.
QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
