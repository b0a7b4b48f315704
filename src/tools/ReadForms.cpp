#include "tools/ReadForms.h"

#include "platform/HomePath.h"

#include <QDir>
#include <QJsonValue>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace {

QString text(const QJsonObject &request, const char *key)
{
    return request.value(QLatin1String(key)).toString();
}

QStringList statTail()
{
    return {QStringLiteral("-exec"), QStringLiteral("/usr/bin/stat"),
            QStringLiteral("-c"),    QStringLiteral("%s\t%Y\t%A\t%n"),
            QStringLiteral("{}"),    QStringLiteral("+")};
}

std::optional<QString> userHome(const QString &user)
{
    const QByteArray name = user.toLocal8Bit();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return QString::fromLocal8Bit(found->pw_dir);
}

} // namespace

QString ReadForms::startingPoint(const QString &path)
{
    static const QString leading = QStringLiteral("-(),!");
    if (!path.isEmpty() && leading.contains(path.front()))
        return QStringLiteral("./") + path;
    return path;
}

ReadForms::Invocation ReadForms::search(const QJsonObject &request)
{
    const QString mac = text(request, "mac");
    const QString path = startingPoint(text(request, "path"));
    const QString find = QStringLiteral("/usr/bin/find");
    if (mac == QLatin1String("ls"))
        return {find,
                QStringList{QStringLiteral("-L"), path, QStringLiteral("-maxdepth"), QStringLiteral("1"),
                            QStringLiteral("-not"), QStringLiteral("-path"), path}
                        + statTail()};
    if (mac == QLatin1String("find"))
        return {find,
                QStringList{QStringLiteral("-L"), path, QStringLiteral("-not"), QStringLiteral("-path"), path}
                        + statTail()};
    const QString pattern = text(request, "pattern");
    const QJsonValue glob = request.value(QLatin1String("glob"));
    if (glob.isString())
        return {find,
                {QStringLiteral("-L"), path, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-name"),
                 glob.toString(), QStringLiteral("-exec"), QStringLiteral("/usr/bin/grep"), QStringLiteral("-HnF"),
                 QStringLiteral("-e"), pattern, QStringLiteral("{}"), QStringLiteral("+")}};
    return {QStringLiteral("/usr/bin/grep"), {QStringLiteral("-rHnF"), QStringLiteral("-e"), pattern, path}};
}

QString ReadForms::lineWindow(qint64 start, qint64 end)
{
    return QStringLiteral("NR >= ") + QString::number(start) + QStringLiteral(" && NR <= ") + QString::number(end)
            + QStringLiteral(" { printf \"%6d\\t%s\\n\", NR, $0 }")
            + QStringLiteral(" END { printf \"__DEEPAGENTS_READ_METADATA__\\t%d\\n\", NR }");
}

QString ReadForms::resolved(const QString &path, const QString &home)
{
    QString expanded = path;
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/"))) {
        expanded = HomePath::expand(path);
    } else if (path.startsWith(QLatin1Char('~'))) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
        if (const auto dir = userHome(user))
            expanded = *dir + (slash < 0 ? QString() : path.mid(slash));
    }
    if (expanded.startsWith(QLatin1Char('/')))
        return expanded;
    if (expanded.isEmpty())
        return home;
    return home + QLatin1Char('/') + expanded;
}
