/*
 * Supplies Qt with accessible interfaces for the panel's own widgets through one factory installed
 * for the application. A list view takes part only when marked with a dynamic property, which the
 * factory reads when Qt asks it for the list's interface; marking a list also installs the
 * factory.
 */
#include "desktop/Accessibility.h"

#include "desktop/ConfirmationCard.h"
#include "desktop/ListAccessible.h"
#include "desktop/RowControls.h"
#include "desktop/Spinner.h"

#include <QAccessibleWidget>
#include <QListView>

namespace {

// Marks a list whose rows carry RowControls.
constexpr char kRowControls[] = "orvaneRowControls";

QAccessibleInterface *roles(const QString &, QObject *object)
{
    if (auto *spinner = qobject_cast<Spinner *>(object))
        return new QAccessibleWidget(spinner, QAccessible::ProgressBar);
    if (auto *card = qobject_cast<ConfirmationCard *>(object))
        return new QAccessibleWidget(card, QAccessible::Grouping);
    if (auto *controls = qobject_cast<RowControls *>(object))
        return new RowControlsAccessible(controls);
    // On an unmarked list the property is absent and reads as false, so the list keeps Qt's own
    // interface.
    if (auto *list = qobject_cast<QListView *>(object); list && list->property(kRowControls).toBool())
        return new ListAccessible(list);
    // Null lets Qt go on to other factories and its defaults.
    return nullptr;
}

} // namespace

void Accessibility::setUp()
{
    // The static's initialiser runs once, however often this is called.
    static const bool installed = [] {
        QAccessible::installFactory(roles);
        return true;
    }();
    Q_UNUSED(installed);
}

void Accessibility::exposeRowControls(QListView *list)
{
    setUp();
    list->setProperty(kRowControls, true);
}
