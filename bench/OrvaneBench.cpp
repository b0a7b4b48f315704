// Measurements of the name search that need the library rather than a
// command line: a whole Spotlight.search, index build and refresh, freshness
// under the keeper, and the keeper's memory. See README.md.
#include "libexec/NameFold.h"
#include "libexec/NameIndex.h"
#include "libexec/NameIndexKeeper.h"
#include "tools/Runner.h"
#include "tools/Spotlight.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Takes the vector by value, so sorting leaves the caller's order of runs alone. With an even
// count it gives the upper of the two middle values: {1, 2, 3, 4} gives v[2], which is 3. An empty
// vector gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// `key` must include the colon, as in "VmRSS:". The number is read from one character past the
// key, and atol skips further blanks and stops before the unit. Gives -1 when no line starts with
// the key.
long statusKiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

// Whether a search finds `text`, answered as the search program answers: the
// index with its delta.
bool indexed(const std::string &file, const std::string &root, const std::string &text)
{
    // Opened anew on each call, so a polling caller sees an index that was replaced since its last
    // look.
    const auto index = NameIndex::Reader::open(file, root, NameIndex::Reader::Check::Structure);
    if (!index)
        return false;
    NameIndex::Delta delta;
    // A delta counts only if it loads as valid and names the identity of the index just opened.
    // One that belongs to another index is left out, and the search then runs on the index alone.
    const bool changes =
            NameIndex::loadDelta(file, delta) == NameIndex::DeltaState::Valid && delta.index == index->identity();
    bool found = false;
    // The callback sets `found` and returns false at the first match, since one match settles the
    // answer.
    index->search(
            root, NameFold::fold(text), [&](std::string_view, std::size_t) { return !(found = true); },
            NameIndex::Separator::Line, changes ? &delta : nullptr);
    return found;
}

int usage()
{
    std::fputs("usage: orvane-bench spotlight HOME FRAGMENT RUNS | build HOME FILE | refresh HOME FILE RUNS |\n"
               "       update HOME FILE FOLDER|@LIST... | panel HOME FRAGMENT RUNS PLOCATE_DB |\n"
               "       freshness HOME FILE ROUNDS [HOGS] | memory HOME FILE | check HOME FILE | runner HOME RUNS\n",
               stderr);
    return 1;
}

// The panel's answer as a reader of plocate's database would make it: the
// first 1,000 matches, each dated with lstat (through a link, as Spotlight
// does), newest first, the first `limit`.
QStringList plocatePanel(const QString &db, const QString &text, int limit)
{
    QProcess p;
    // The limit of 1000 applies before the dates are known, so the result holds the newest of
    // those matches, not the newest of all matches in the database.
    p.start(QStringLiteral("plocate"),
            {QStringLiteral("-d"), db, QStringLiteral("-i"), QStringLiteral("-l"), QStringLiteral("1000"), text});
    p.waitForFinished(-1);
    struct Dated {
        QString path;
        qint64 modified;
    };
    std::vector<Dated> kept;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        struct stat st;
        // The output ends with a newline, so the split leaves an empty last piece to skip. A path
        // that is in the database but gone from the disk fails lstat and is dropped.
        if (line.isEmpty() || ::lstat(line.constData(), &st) != 0)
            continue;
        struct stat target;
        // A link whose target cannot be reached keeps the link's own time.
        if (S_ISLNK(st.st_mode) && ::stat(line.constData(), &target) == 0)
            st = target;
        // Whole nanoseconds in one integer keep the order exact within a second: 2 s and 5 ns
        // become 2000000005.
        kept.push_back({QString::fromUtf8(line), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    // Stable, so paths with equal times stay in the order plocate printed them.
    std::stable_sort(kept.begin(), kept.end(), [](const Dated &a, const Dated &b) { return a.modified > b.modified; });
    QStringList out;
    for (int i = 0; i < std::min<int>(limit, int(kept.size())); ++i)
        out << kept[std::size_t(i)].path;
    return out;
}

// A busy loop per core, each its own process, until stopHogs().
std::vector<pid_t> startHogs(int count)
{
    std::vector<pid_t> hogs;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child stays in this loop until it is killed and so never runs the caller's code.
            // The volatile counter keeps the compiler from dropping the loop.
            for (volatile unsigned long n = 0;; n = n + 1) { }
        }
        // A failed fork gives -1, which must not get into the list: kill(-1, SIGKILL) in
        // stopHogs() would go to every process this user may signal.
        if (pid > 0)
            hogs.push_back(pid);
    }
    return hogs;
}

void stopHogs(const std::vector<pid_t> &hogs)
{
    // All are killed before any is waited for, so that none keeps a core busy while another is
    // reaped. The loops don't end by themselves, so waitpid without the signal would block.
    for (pid_t pid : hogs)
        ::kill(pid, SIGKILL);
    for (pid_t pid : hogs)
        ::waitpid(pid, nullptr, 0);
}

// A program started the plainest way: posix_spawn, its output read to the
// end, waitpid. What Runner::run costs beyond this is its own.
extern "C" char **environ;

double plainRun(const char *program)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program. The copy that adddup2 makes
    // on descriptor 1 doesn't inherit the flag, so standard output stays open there.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    char *argv[] = {const_cast<char *>(program), nullptr};
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[4096];
    // Reads until the program's end of the pipe closes. This process must have closed its own
    // write end by now, or read would never report the end.
    while (error == 0 && ::read(fds[0], buffer, sizeof buffer) > 0) { }
    ::close(fds[0]);
    int status = 0;
    if (error == 0)
        ::waitpid(pid, &status, 0);
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Each command needs HOME and at least one more argument, so argv[3] can be read below without
    // a further check.
    if (argc < 4)
        return usage();
    const std::string command = argv[1];
    // HOME is set before the application object exists, so Qt and the programs started later see
    // the measured home instead of the caller's.
    const std::string home = argv[2];
    ::setenv("HOME", home.c_str(), 1);
    QCoreApplication app(argc, argv);

    if (command == "spotlight" && argc == 5) {
        Spotlight::setProgram(QCoreApplication::applicationDirPath() + "/libexec/orvane-mdfind");
        const QString text = QString::fromUtf8(argv[3]);
        const int runs = std::atoi(argv[4]);
        std::vector<double> ms;
        qsizetype count = 0;
        // Two extra rounds make up for the two that are not recorded: RUNS of 5 searches seven
        // times and keeps five times.
        for (int i = 0; i < runs + 2; ++i) {
            QElapsedTimer t;
            t.start();
            count = QCoro::waitFor(Spotlight::search(text, 50)).size();
            if (i >= 2) // the first runs warm the caches
                ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("spotlight %s: median %.2f ms, min %.2f ms (%lld results)\n", argv[3], median(ms),
                    *std::min_element(ms.begin(), ms.end()), static_cast<long long>(count));
        return 0;
    }
    if (command == "runner") {
        // The same short program through Runner::run and plainly, in turns.
        const int runs = std::atoi(argv[3]);
        std::vector<double> runner, plain;
        // Both ways run in every round, so a change in the machine's load during the measurement
        // falls on both medians.
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            QCoro::waitFor(Runner::run("/bin/true", {}, QString::fromStdString(home), std::nullopt, false));
            runner.push_back(t.nsecsElapsed() / 1e6);
            plain.push_back(plainRun("/bin/true"));
        }
        std::printf("/bin/true, median of %d: Runner::run %.3f ms, posix_spawn + read + waitpid %.3f ms\n", runs,
                    median(runner), median(plain));
        return 0;
    }
    if (command == "build" || command == "refresh") {
        const std::string file = argv[3];
        // Without RUNS there is a single run, and the median is simply its time.
        const int runs = argc > 4 ? std::atoi(argv[4]) : 1;
        std::vector<double> ms;
        NameIndex::BuildStats stats;
        NameIndex::FileStamp checked; // as the keeper carries it from one refresh to the next
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            std::string error;
            // The third argument is what separates the two commands: true for refresh, false for
            // build. The first run that fails ends the command with status 1 and no median.
            if (!NameIndex::build(home, file, command == "refresh", &stats, &error, &checked)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("%s: median %.1f ms (%zu entries, %zu folders, %zu read, %s)\n", command.c_str(), median(ms),
                    stats.entries, stats.folders, stats.foldersRead, stats.written ? "written" : "unchanged");
        return 0;
    }
    if (command == "update" && argc >= 4) {
        // One update of the folders named, as the keeper makes it when a
        // watch reports them changed.
        // "@LIST": the folders one per line in the file LIST.
        std::vector<std::string> folders;
        for (int i = 4; i < argc; ++i) {
            if (argv[i][0] != '@') {
                folders.push_back(argv[i]);
                continue;
            }
            // The name starts after the "@". A list that cannot be opened adds no folders.
            std::ifstream list(argv[i] + 1);
            for (std::string line; std::getline(list, line);)
                folders.push_back(line);
        }
        // The keeper has checked the index it wrote last: only the update
        // itself is measured.
        NameIndex::FileStamp checked;
        // If the index cannot be opened, `checked` keeps its default value and the update is still
        // made.
        if (const auto index = NameIndex::Reader::open(argv[3], home))
            checked = index->stamp();
        NameIndex::BuildStats stats;
        std::string error;
        auto cpuMs = [] {
            rusage u;
            ::getrusage(RUSAGE_SELF, &u);
            // User and system time of the whole process, all threads included, in milliseconds: 1
            // s and 500000 µs give 1000 + 500 = 1500.
            return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
        };
        const double cpuBefore = cpuMs();
        QElapsedTimer t;
        t.start();
        if (!NameIndex::update(home, argv[3], folders, &stats, &error, &checked)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // Taken before the output is formatted, so printing is not part of the wall time.
        const double wall = t.nsecsElapsed() / 1e6;
        std::printf("update: %.1f ms wall, %.1f ms CPU, %zu folders read, %llu bytes written, %s\n", wall,
                    cpuMs() - cpuBefore, stats.foldersRead, static_cast<unsigned long long>(stats.bytesWritten),
                    stats.merged ? "merged into a new index" : "into the delta");
        return 0;
    }
    if (command == "panel" && argc == 6) {
        // The panel's answer both ways, in turns.
        Spotlight::setProgram(QCoreApplication::applicationDirPath() + "/libexec/orvane-mdfind");
        const QString text = QString::fromUtf8(argv[3]);
        const int runs = std::atoi(argv[4]);
        const QString db = QString::fromUtf8(argv[5]);
        std::vector<double> ours, theirs;
        qsizetype count = 0, peerCount = 0;
        for (int i = 0; i < runs + 2; ++i) {
            QElapsedTimer t;
            t.start();
            count = QCoro::waitFor(Spotlight::search(text, 50)).size();
            // Read before the restart, so each figure covers just its own search.
            const double a = t.nsecsElapsed() / 1e6;
            t.restart();
            peerCount = plocatePanel(db, text, 50).size();
            const double b = t.nsecsElapsed() / 1e6;
            if (i >= 2) {
                ours.push_back(a);
                theirs.push_back(b);
            }
        }
        // The second column is plocate's median over ours, with plocate as 1.00. Medians of 4 ms
        // for us and 10 ms for plocate print 2.50, so a figure above 1 means Spotlight.search was
        // faster.
        std::printf("| Spotlight.search, limit 50 | %.1f | %.2f |\n"
                    "| plocate -l 1000 + lstat + sort, first 50 | %.1f | 1.00 |\n"
                    "(%lld and %lld results)\n",
                    median(ours), median(theirs) / median(ours), median(theirs), static_cast<long long>(count),
                    static_cast<long long>(peerCount));
        return 0;
    }
    if (command == "check") {
        for (auto check : {NameIndex::Reader::Check::Structure, NameIndex::Reader::Check::Everything}) {
            QElapsedTimer t;
            t.start();
            // The time covers opening, checking and releasing the reader, which is a temporary
            // that ends with this statement.
            const bool valid = NameIndex::Reader::open(argv[3], home, check) != nullptr;
            std::printf("%s check: %.1f ms (%s)\n", check == NameIndex::Reader::Check::Structure ? "structure" : "full",
                        t.nsecsElapsed() / 1e6, valid ? "valid" : "invalid");
        }
        return 0;
    }
    if (command == "freshness" && (argc == 5 || argc == 6)) {
        // Forked before the keeper is created, so the children carry no copy of it. Without HOGS
        // the count is 0 and nothing is started.
        const std::vector<pid_t> hogs = startHogs(argc == 6 ? std::atoi(argv[5]) : 0);
        NameIndexKeeper::Options options;
        options.root = home;
        options.file = argv[3];
        NameIndexKeeper keeper(options);
        keeper.start();
        // Changes are timed only after the first refresh, so the initial build is not counted as a
        // delay.
        while (keeper.refreshCount() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<double> ms;
        // The rounds go through these in turn: round 0 writes to HOME itself, round 1 to
        // Documents, round 5 to HOME again. The four folders must already exist, as nothing here
        // creates them.
        const QStringList places{"", "/Documents", "/Pictures", "/Downloads", "/Music"};
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            const QString name = QStringLiteral("fresh-quokka-%1").arg(i);
            const QString path = QString::fromStdString(home) + places[i % places.size()] + "/" + name;
            QElapsedTimer t;
            t.start();
            // The temporary QFile closes at the end of the statement and leaves an empty file
            // behind.
            QFile(path).open(QIODevice::WriteOnly);
            // Polled with 5 ms pauses, so a measured time can run past the real moment by a pause
            // and a search.
            while (!indexed(options.file, home, name.toStdString()))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const double created = t.nsecsElapsed() / 1e6;
            t.restart();
            QFile::remove(path);
            // Waiting until the name is gone also keeps the rounds apart: "fresh-quokka-1" has
            // left the index before "fresh-quokka-10" is made.
            while (indexed(options.file, home, name.toStdString()))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Each round gives two samples, the creation and the removal, so 10 rounds report 20
            // changes.
            ms.push_back(created);
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        stopHogs(hogs);
        std::printf("freshness: median %.0f ms, worst %.0f ms over %zu changes, %zu inotify watches, %zu busy loops\n",
                    median(ms), *std::max_element(ms.begin(), ms.end()), ms.size(), keeper.watchCount(), hogs.size());
        return 0;
    }
    if (command == "memory") {
        // From no index at all: the first build, the refresh after the first
        // watches, then a change that makes a refresh write a new index.
        const long before = statusKiB("VmRSS:");
        NameIndexKeeper::Options options;
        options.root = home;
        options.file = argv[3];
        std::remove(options.file.c_str());
        NameIndexKeeper keeper(options);
        keeper.start();
        while (keeper.refreshCount() < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(3000)); // folder times age past the 2 s margin
        // The high-water mark never falls, so the first build's peak has to be read before the
        // probe file causes more work. The later reading covers both.
        const long coldPeak = statusKiB("VmHWM:");
        // Noted before the file is created, so that a refresh that comes at once still ends the
        // wait below.
        const std::size_t done = keeper.refreshCount();
        const QString touched = QString::fromStdString(home) + "/Documents/memory-probe";
        QFile(touched).open(QIODevice::WriteOnly);
        while (keeper.refreshCount() == done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const long peak = statusKiB("VmHWM:");
        const long after = statusKiB("VmRSS:");
        // The keeper stops before the probe file is removed, so the removal doesn't set off
        // another refresh ahead of the index being measured.
        keeper.stop();
        QFile::remove(touched);
        struct stat st;
        const long long bytes = ::stat(options.file.c_str(), &st) == 0 ? st.st_size : 0;
        const auto index = NameIndex::Reader::open(options.file, home);
        const double perEntry = index ? double(bytes) / index->entryCount() : 0;
        // The status figures are in KiB, so dividing by 1024 gives MiB: a growth of 2048 prints as
        // +2.0. The index size is in bytes and is divided by 1048576.
        std::printf("memory: resident %+.1f MiB at peak (%+.1f MiB in the first build), %+.1f MiB at rest; "
                    "index %.1f MiB, %.1f bytes per entry\n",
                    (peak - before) / 1024.0, (coldPeak - before) / 1024.0, (after - before) / 1024.0,
                    bytes / 1048576.0, perEntry);
        return 0;
    }
    // Reached by an unknown command, and by a known one whose argument count doesn't fit.
    return usage();
}
