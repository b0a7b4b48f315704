// mdls: prints a file's attributes in the `key = value` layout agents know
// from the macOS program of that name.
#include "libexec/contents/ContentChild.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>

namespace {

const char usage[] = "usage: mdls [-name ATTR ...] FILE ...\n";

// Backslashes are doubled first; in the other order, the ones put before quotes would be doubled
// too. For example, a"b becomes "a\"b".
QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString date(qint64 seconds, qint64 nanoseconds)
{
    // The time is built in UTC, which is what makes the fixed +0000 suffix true. Fractions of a
    // second are not printed.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1000000, QTimeZone::utc());
    return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// The page count, title and author of the documents whose formats hold
// them, read as the content index reads them (in a bounded child).
void addDocumentAttributes(const QByteArray &native, std::map<QString, QString> &out)
{
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since it was checked.
    // O_NOFOLLOW refuses a symbolic link as the last component, so a link gets no document
    // attributes, although statx follows it for the others.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    std::string head(4096, '\0');
    const ssize_t n = ::read(fd, head.data(), head.size());
    ::close(fd);
    // A failed read leaves an empty head, and the format is then judged with no bytes to go by.
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!ContentChild::needsChild(ContentExtract::sniff(native.toStdString(), head)))
        return;
    // Any outcome but Read adds nothing here; the attributes already gathered are still printed.
    const ContentChild::Result read = ContentChild::extract(native.toStdString(), {});
    if (read.outcome != ContentChild::Outcome::Read)
        return;
    const ContentExtract::Document &doc = read.document;
    // A negative count means that none is known, while zero pages would be printed.
    if (doc.pages >= 0)
        out[QStringLiteral("kMDItemNumberOfPages")] = QString::number(doc.pages);
    // simplified() turns line breaks and runs of white space into single spaces, so the value
    // stays on one line.
    if (!doc.title.empty())
        out[QStringLiteral("kMDItemTitle")] = quoted(QString::fromStdString(doc.title).simplified());
    // Authors print as a list, but the whole author string is its one element, even if it names
    // several people.
    if (!doc.author.empty())
        out[QStringLiteral("kMDItemAuthors")] =
                QStringLiteral("(\n    %1\n)").arg(quoted(QString::fromStdString(doc.author).simplified()));
}

// The attributes of one file, keyed and sorted as the macOS program prints them.
std::optional<std::map<QString, QString>> attributes(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct statx st;
    if (statx(AT_FDCWD, native.constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    const QFileInfo info(path);
    // Static, so that one database serves all the files of a run.
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(info);

    std::map<QString, QString> out;
    // A path ending in a slash, such as "/" or "dir/", has an empty file name, so the absolute
    // path stands in for it.
    const QString name = info.fileName().isEmpty() ? info.absoluteFilePath() : info.fileName();
    out[QStringLiteral("kMDItemFSName")] = quoted(name);
    out[QStringLiteral("kMDItemDisplayName")] = quoted(name);
    out[QStringLiteral("kMDItemFSSize")] = QString::number(st.stx_size);
    // Not every filesystem records a creation time; the mask tells whether this one supplied it,
    // and without it the key is left out.
    if (st.stx_mask & STATX_BTIME)
        out[QStringLiteral("kMDItemContentCreationDate")] = date(st.stx_btime.tv_sec, st.stx_btime.tv_nsec);
    out[QStringLiteral("kMDItemContentModificationDate")] = date(st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec);
    out[QStringLiteral("kMDItemContentType")] = quoted(type.name());
    out[QStringLiteral("kMDItemKind")] = quoted(type.comment());
    // Directories, devices and files above the size limit keep only the attributes set above, and
    // are never opened for document data.
    if (S_ISREG(st.stx_mode) && st.stx_size <= ContentExtract::maxFileSize)
        addDocumentAttributes(native, out);
    return out;
}

// Keys are padded to 30 columns so that the equals signs line up: kMDItemFSName, 13 characters
// long, gets 17 spaces more.
void print(const QString &key, const QString &value)
{
    std::printf("%-30s = %s\n", key.toUtf8().constData(), value.toUtf8().constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList names;
    QStringList files;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        // -name may be repeated and may stand before or after the files; whatever follows it is
        // taken as a key, even another -name.
        if (args[i] == QLatin1String("-name")) {
            if (i + 1 >= args.size()) {
                std::fputs(usage, stderr);
                return 1;
            }
            names << args[++i];
        } else {
            files << args[i];
        }
    }
    if (files.isEmpty()) {
        std::fputs(usage, stderr);
        return 1;
    }

    int status = 0;
    for (const QString &file : files) {
        const auto attrs = attributes(file);
        if (!attrs) {
            // Flushed first, so that the message comes after the output of earlier files when both
            // streams go to the same place.
            std::fflush(stdout);
            std::fprintf(stderr, "%s: could not find %s.\n", file.toUtf8().constData(), file.toUtf8().constData());
            // One missing file makes the exit status 1, but the remaining files are still printed.
            status = 1;
            continue;
        }
        if (names.isEmpty()) {
            for (const auto &[key, value] : *attrs)
                print(key, value);
        } else {
            // Asked-for keys print in the order given, repeats included; one the file lacks prints
            // (null) and does not change the exit status.
            for (const QString &key : names) {
                const auto it = attrs->find(key);
                print(key, it == attrs->end() ? QStringLiteral("(null)") : it->second);
            }
        }
    }
    return status;
}
