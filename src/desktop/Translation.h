#pragma once

#include <QLocale>

class QCoreApplication;

// The desktop application speaks the user's language: Orvane's own texts
// from the translations built into the program, the standard dialogs' from
// Qt's. The terminal run never calls this: its output stays English, a format
// that scripts may read.
namespace Translation {

// Installs the translators for the first of the locale's languages that has
// a translation (QLocale() follows LANGUAGE, LC_ALL, LC_MESSAGES and LANG),
// and makes that locale the default, so that dates and numbers agree with
// the words. Returns whether Orvane's own translation was found; English needs
// none.
bool install(QCoreApplication &app, const QLocale &locale = QLocale());

} // namespace Translation
