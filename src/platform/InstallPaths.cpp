/*
 * Finds the program's own files by trying places relative to the running executable, the build
 * tree's before the installed ones, and falls back to a path fixed at build time. Environment
 * variables override the search for the information file and the agents folder. Each call searches
 * again.
 */
#include "platform/InstallPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// /proc/self/exe works before (and without) a QCoreApplication.
QString executableFolder()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    if (!target.isEmpty())
        return QFileInfo(target).absolutePath();
    return QCoreApplication::applicationDirPath();
}

// The build tree keeps tests one folder below the programs.
QString firstExisting(std::initializer_list<QString> candidates, const QString &fallback)
{
    // The first candidate that exists wins, so their order is the precedence. cleanPath() folds
    // the dots: /opt/bin/../Info.json becomes /opt/Info.json. The fallback is returned without a
    // check that it exists.
    for (const QString &c : candidates)
        if (QFileInfo::exists(c))
            return QDir::cleanPath(c);
    return fallback;
}

} // namespace

QString InstallPaths::version()
{
    return QStringLiteral(ORVANE_VERSION);
}

QString InstallPaths::programFolder()
{
    return executableFolder();
}

QString InstallPaths::infoFile()
{
    const QString named = qEnvironmentVariable("ORVANE_INFO");
    // Returned as given, even if no such file exists, so a wrong name does not silently select
    // another file.
    if (!named.isEmpty())
        return named;
    const QString dir = executableFolder();
    return firstExisting({dir + QStringLiteral("/Info.json"), dir + QStringLiteral("/../Info.json"),
                          dir + QStringLiteral("/../share/orvane/Info.json")},
                         QStringLiteral(ORVANE_INSTALL_INFO));
}

QString InstallPaths::helperFolder()
{
    const QString dir = executableFolder();
    const QString build = QStringLiteral("/" ORVANE_BUILD_HELPER_DIR_NAME);
    // Looks for a file inside the folder, not the folder itself, so a directory without the helper
    // is passed over. section() then cuts the file name off: /x/libexec/orvane-mdfind gives
    // /x/libexec.
    return firstExisting({dir + build + QStringLiteral("/orvane-mdfind"),
                          dir + QStringLiteral("/..") + build + QStringLiteral("/orvane-mdfind"),
                          dir + QStringLiteral("/../libexec/orvane/orvane-mdfind")},
                         QStringLiteral(ORVANE_INSTALL_HELPERS "/orvane-mdfind"))
            .section(QLatin1Char('/'), 0, -2);
}

QString InstallPaths::agentsFolder()
{
    const QString named = qEnvironmentVariable("ORVANE_AGENTS_DIR");
    if (!named.isEmpty())
        return QDir::cleanPath(named);
    const QString dir = executableFolder();
    // The first candidate fits programs in the build folder, the second the tests one level
    // deeper, the third an installed tree.
    return firstExisting({dir + QStringLiteral("/../agents/package.json"),
                          dir + QStringLiteral("/../../agents/package.json"),
                          dir + QStringLiteral("/../lib/orvane/agents/package.json")},
                         QStringLiteral(ORVANE_INSTALL_AGENTS "/package.json"))
            .section(QLatin1Char('/'), 0, -2);
}
