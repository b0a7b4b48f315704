/*
 * Loads up to two message catalogues for one locale, Qt's own and then the program's, each owned
 * by the application object once installed; only the second decides the result.
 */
#include "desktop/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace Translation {

bool install(QCoreApplication &app, const QLocale &locale)
{
    QLocale::setDefault(locale);
    auto *qt = new QTranslator(&app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    auto *own = new QTranslator(&app);
    if (own->load(locale, QStringLiteral("orvane"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
        // Qt asks the translator installed last first, so these texts win over Qt's.
        QCoreApplication::installTranslator(own);
        return true;
    }
    delete own;
    return false;
}

} // namespace Translation
