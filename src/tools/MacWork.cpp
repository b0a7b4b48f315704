#include "tools/MacWork.h"

#include "platform/InstallPaths.h"
#include "tools/CommandCheck.h"
#include "tools/ReadForms.h"

#include <QJsonArray>

#include <cerrno>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString stopSeconds = QString::number(Runner::timeLimit.count());

QJsonObject commandResult(const QString &output, const QJsonValue &exitCode, bool truncated)
{
    return {{QStringLiteral("output"), output},
            {QStringLiteral("exitCode"), exitCode},
            {QStringLiteral("truncated"), truncated}};
}

QJsonObject appToolResult(const QString &text, bool isError)
{
    return {{QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}},
            {QStringLiteral("isError"), isError}};
}

QJsonObject downloadResult(const QString &path, const QJsonValue &data, const QJsonValue &error)
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("data"), data}, {QStringLiteral("error"), error}};
}

QString errorCode(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("file_not_found");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission_denied");
    case EISDIR:
        return QStringLiteral("is_directory");
    default:
        return QStringLiteral("invalid_path");
    }
}

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The whole file, or the error code that tells why not. Only regular files
// are read, and never more than `limit` bytes: a device such as /dev/zero or
// a named pipe would otherwise block this thread or fill memory.
std::variant<QByteArray, QString> readWhole(const QString &file, qint64 limit)
{
    const QByteArray name = file.toLocal8Bit();
    Descriptor d{::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (d.fd < 0)
        return errorCode(errno);
    struct stat st { };
    if (::fstat(d.fd, &st) != 0)
        return errorCode(errno);
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("is_directory");
    if (!S_ISREG(st.st_mode) || st.st_size > limit)
        return QStringLiteral("invalid_path");
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(d.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QStringLiteral("invalid_path");
        if (n == 0)
            return data;
        // Files that report no size (as in /proc) are bounded too.
        if (data.size() + n > limit)
            return QStringLiteral("invalid_path");
        data.append(chunk, n);
    }
}

} // namespace

QCoro::Task<QJsonObject> MacWork::execute(QString command, QString home, Cancellation cancel,
                                          std::chrono::milliseconds limit)
{
    if (const auto refused = CommandCheck::refusal(command))
        co_return commandResult(*refused, 1, false);

    QMap<QString, QString> environment{
            {QStringLiteral("PATH"), InstallPaths::helperFolder() + QStringLiteral(":/usr/bin:/bin:/usr/sbin:/sbin")},
            {QStringLiteral("HOME"), home},
            {QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")}};
    // mdfind answers from the indexes the application keeps in the user's
    // cache folder; without this it would look in ~/.cache and walk instead.
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.startsWith(QLatin1Char('/')))
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    // Built outside the co_await: g++ 12 miscompiles braced lists there.
    const QStringList arguments{QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("-c"), command};
    const Runner::Result r =
            co_await Runner::run(QStringLiteral("/bin/bash"), arguments, home, environment, true, cancel, limit);
    cancel.throwIfCancelled();

    QString output = QString::fromUtf8(r.data);
    if (r.timedOut)
        output += QStringLiteral("\n[stopped after ") + stopSeconds + QStringLiteral(" s]");
    co_return commandResult(output, r.exitCode ? QJsonValue(*r.exitCode) : QJsonValue(QJsonValue::Null), r.cut);
}

QCoro::Task<QJsonObject> MacWork::read(QJsonObject request, QString home, Cancellation cancel)
{
    const bool numbered = request.value(QLatin1String("mac")).toString() == QLatin1String("read");
    ReadForms::Invocation invocation;
    if (numbered) {
        const QString file = ReadForms::resolved(request.value(QLatin1String("path")).toString(), home);
        struct stat st { };
        if (::stat(file.toLocal8Bit().constData(), &st) != 0 || !S_ISREG(st.st_mode))
            co_return commandResult(QStringLiteral("Error: File not found\n"), 1, false);
        if (st.st_size == 0)
            co_return commandResult(QStringLiteral("System reminder: File exists but has empty contents\n"), 0, false);
        const qint64 start = request.value(QLatin1String("start")).toInteger(1);
        const qint64 end = request.value(QLatin1String("end")).toInteger(500);
        invocation.program = QStringLiteral("/usr/bin/awk");
        invocation.arguments = QStringList{ReadForms::lineWindow(start, end), file};
    } else {
        invocation = ReadForms::search(request);
    }

    const Runner::Result r =
            co_await Runner::run(invocation.program, invocation.arguments, home, std::nullopt, false, cancel);
    cancel.throwIfCancelled();

    QString output = QString::fromUtf8(r.data);
    if (r.timedOut)
        output += QStringLiteral("\n[stopped after ") + stopSeconds
                + QStringLiteral(" s: search one folder, or use mdfind]");
    const int exitCode = numbered ? (r.exitCode == std::optional(0) ? 0 : 1) : 0;
    co_return commandResult(output, exitCode, r.cut);
}

QJsonObject MacWork::download(const QString &path, const QString &home, qint64 &budget)
{
    const QString file = ReadForms::resolved(path, home);
    struct stat st { };
    if (::stat(file.toLocal8Bit().constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return downloadResult(path, QJsonValue::Null, QStringLiteral("is_directory"));
    const auto contents = readWhole(file, budget);
    if (const auto *error = std::get_if<QString>(&contents))
        return downloadResult(path, QJsonValue::Null, *error);
    const QByteArray &data = std::get<QByteArray>(contents);
    budget -= data.size();
    return downloadResult(path, QString::fromLatin1(data.toBase64()), QJsonValue::Null);
}

QCoro::Task<QJsonValue> MacWork::answer(QJsonObject request, QString home, CallTool callTool, Cancellation cancel)
{
    const QJsonValue macValue = request.value(QLatin1String("mac"));
    const QString mac = macValue.isString() ? macValue.toString() : QString();

    if (mac == QLatin1String("execute"))
        co_return co_await execute(request.value(QLatin1String("command")).toString(), home, cancel);

    if (mac == QLatin1String("ls") || mac == QLatin1String("find") || mac == QLatin1String("grep")
        || mac == QLatin1String("read"))
        co_return co_await read(request, home, cancel);

    if (mac == QLatin1String("download")) {
        const QJsonArray paths = request.value(QLatin1String("paths")).toArray();
        QJsonArray results;
        for (const QJsonValue &p : paths)
            if (!p.isString())
                co_return QJsonArray();
        // One budget for the whole request: naming a file many times does
        // not multiply what is read into memory.
        qint64 budget = downloadLimit;
        for (const QJsonValue &p : paths)
            results.append(download(p.toString(), home, budget));
        co_return results;
    }

    if (mac == QLatin1String("upload")) {
        const QJsonArray files = request.value(QLatin1String("files")).toArray();
        QJsonArray results;
        for (const QJsonValue &f : files)
            if (!f.isObject())
                co_return QJsonArray();
        for (const QJsonValue &f : files) {
            const QJsonObject file = f.toObject();
            results.append(QJsonObject{
                    {QStringLiteral("path"),
                     file.contains(QLatin1String("path")) ? file.value(QLatin1String("path")) : QJsonValue(QString())},
                    {QStringLiteral("error"), QStringLiteral("permission_denied")}});
        }
        co_return results;
    }

    if (mac == QLatin1String("delete"))
        co_return QJsonObject{{QStringLiteral("error"),
                               QStringLiteral("Orvane can't delete files. Use trash_files, which asks the user.")}};

    if (mac == QLatin1String("mcp") && callTool) {
        const ToolReply reply = co_await callTool(request.value(QLatin1String("tool")).toString(),
                                                  request.value(QLatin1String("arguments")).toObject());
        co_return appToolResult(reply.text, reply.isError);
    }

    co_return appToolResult(QStringLiteral("Orvane does not support this. Update the app."), true);
}
