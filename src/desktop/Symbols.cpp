/*
 * Turns symbol names and file paths into icons, preferring the desktop's icon theme and falling
 * back to pictures built into the program. setUp() comes first: it registers those pictures and
 * settles which theme and folders the later lookups search. icon() resolves a symbol through a
 * fixed table, tinted() recolors its result, and fileIcon() goes by the file's type instead.
 */
#include "desktop/Symbols.h"

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QStandardPaths>

// Stands outside the namespaces because Q_INIT_RESOURCE does not work inside one.
static void initDesktopResources()
{
    // Resources of a static library are not registered on their own.
    Q_INIT_RESOURCE(desktop);
}

namespace {

// Each entry of the table below fills in at least one of the two.
struct Source {
    const char *themeName; // nullptr: no theme icon fits
    const char *ownFile;   // our picture, used when the theme has none
};

const QHash<QString, Source> &sources()
{
    static const QHash<QString, Source> table{
            {QStringLiteral("magnifyingglass"), {"system-search-symbolic", ":/orvane/magnifyingglass.svg"}},
            {QStringLiteral("sparkles"), {nullptr, ":/orvane/sparkles.svg"}},
            {QStringLiteral("person.crop.circle"), {"avatar-default-symbolic", nullptr}},
            {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning-symbolic", nullptr}},
            {QStringLiteral("folder"), {"folder-symbolic", nullptr}},
            {QStringLiteral("pencil"), {"document-edit-symbolic", nullptr}},
            {QStringLiteral("arrow.right.doc.on.clipboard"), {nullptr, ":/orvane/move-to-folder.svg"}},
            {QStringLiteral("trash"), {"user-trash-symbolic", nullptr}},
    };
    return table;
}

} // namespace

namespace Symbols {

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    initDesktopResources();
    // Offscreen and bare X sessions name no theme; Adwaita is what a
    // Debian desktop always has.
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
    // Without a platform theme Qt searches only its resources for themes.
    QStringList paths = QIcon::themeSearchPaths();
    QStringList folders{QDir::homePath() + QStringLiteral("/.icons")};
    for (const QString &data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        folders << data + QStringLiteral("/icons");
    for (const QString &folder : std::as_const(folders)) {
        // Folders that are already listed or don't exist are left out, and new ones go behind Qt's
        // own paths.
        if (!paths.contains(folder) && QDir(folder).exists())
            paths << folder;
    }
    QIcon::setThemeSearchPaths(paths);
    // hicolor is the base theme others fall back on, so it counts here as no theme chosen.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}

// An unknown symbol gives a null icon. "sparkles" comes straight from our picture,
// "magnifyingglass" uses ours only if the theme lacks it, and "trash" has the theme alone.
QIcon icon(const QString &symbol)
{
    const auto it = sources().constFind(symbol);
    if (it == sources().constEnd())
        return {};
    const QIcon own = it->ownFile ? QIcon(QString::fromLatin1(it->ownFile)) : QIcon();
    if (!it->themeName)
        return own;
    return QIcon::fromTheme(QString::fromLatin1(it->themeName), own);
}

QPixmap tinted(const QString &symbol, QSize size, const QColor &color, qreal devicePixelRatio)
{
    QPixmap source = icon(symbol).pixmap(size, devicePixelRatio);
    if (source.isNull())
        return source;
    // The size is in device pixels: a 16 by 16 symbol at ratio 2 can be 32 by 32. Copying the
    // ratio makes the result draw at 16 again.
    QPixmap result(source.size());
    result.setDevicePixelRatio(source.devicePixelRatio());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, source);
    // SourceIn keeps the opacity of what is already painted and replaces its color, so the fill
    // takes the symbol's shape, soft edges included.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

QIcon fileIcon(const QString &path)
{
    static QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(path);
    // The type's own icon is tried before the one for its broader family. Each is checked in the
    // theme first, so a missing name moves on to the next choice.
    for (const QString &name : {type.iconName(), type.genericIconName()}) {
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    }
    const QString generic = QFileInfo(path).isDir() ? QStringLiteral("folder") : QStringLiteral("text-x-generic");
    if (QIcon::hasThemeIcon(generic))
        return QIcon::fromTheme(generic);
    // The last resort when the theme lacks even the generic name; the provider is made once, at
    // the first call that gets here.
    static QFileIconProvider provider;
    return provider.icon(QFileInfo(path));
}

QIcon appIcon()
{
    return QIcon::fromTheme(QStringLiteral("orvane"), QIcon(QStringLiteral(":/orvane/orvane.svg")));
}

} // namespace Symbols
