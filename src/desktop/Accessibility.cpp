#include "desktop/Accessibility.h"

#include "desktop/ConfirmationCard.h"
#include "desktop/Spinner.h"

#include <QAccessibleWidget>

namespace {

QAccessibleInterface *roles(const QString &, QObject *object)
{
    if (auto *spinner = qobject_cast<Spinner *>(object))
        return new QAccessibleWidget(spinner, QAccessible::ProgressBar);
    if (auto *card = qobject_cast<ConfirmationCard *>(object))
        return new QAccessibleWidget(card, QAccessible::Grouping);
    return nullptr;
}

} // namespace

void Accessibility::setUp()
{
    static const bool installed = [] {
        QAccessible::installFactory(roles);
        return true;
    }();
    Q_UNUSED(installed);
}
