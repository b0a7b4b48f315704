#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Ages of files as short phrases in the user's language ("yesterday",
// "2 hours ago", "in 3 days"), with words where the language has them.
namespace RelativeDate {

// `when` relative to `now`, in the largest calendar unit in which they
// differ. An empty text when ICU cannot format it.
QString phrase(const QDateTime &when, const QDateTime &now = QDateTime::currentDateTime(),
               const QLocale &locale = QLocale());

} // namespace RelativeDate
