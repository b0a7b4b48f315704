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

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long statusKiB(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return -1;
}

bool indexed(const std::string &file, const std::string &root, const std::string &text)
{
    const auto index = NameIndex::Reader::open(file, root);
    if (!index)
        return false;
    bool found = false;
    index->search(root, NameFold::fold(text), [&](std::string_view, std::size_t) { return !(found = true); });
    return found;
}

int usage()
{
    std::fputs("usage: orvane-bench spotlight HOME FRAGMENT RUNS | build HOME FILE | refresh HOME FILE RUNS |\n"
               "       freshness HOME FILE ROUNDS | memory HOME FILE | check HOME FILE | runner HOME RUNS\n",
               stderr);
    return 1;
}

// A program started the plainest way: posix_spawn, its output read to the
// end, waitpid. What Runner::run costs beyond this is its own.
extern "C" char **environ;

double plainRun(const char *program)
{
    int fds[2];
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
    if (argc < 4)
        return usage();
    const std::string command = argv[1];
    const std::string home = argv[2];
    ::setenv("HOME", home.c_str(), 1);
    QCoreApplication app(argc, argv);

    if (command == "spotlight" && argc == 5) {
        Spotlight::setProgram(QCoreApplication::applicationDirPath() + "/libexec/orvane-mdfind");
        const QString text = QString::fromUtf8(argv[3]);
        const int runs = std::atoi(argv[4]);
        std::vector<double> ms;
        qsizetype count = 0;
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
        const int runs = argc > 4 ? std::atoi(argv[4]) : 1;
        std::vector<double> ms;
        NameIndex::BuildStats stats;
        NameIndex::FileStamp checked; // as the keeper carries it from one refresh to the next
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            std::string error;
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
    if (command == "check") {
        for (auto check : {NameIndex::Reader::Check::Structure, NameIndex::Reader::Check::Everything}) {
            QElapsedTimer t;
            t.start();
            const bool valid = NameIndex::Reader::open(argv[3], home, check) != nullptr;
            std::printf("%s check: %.1f ms (%s)\n", check == NameIndex::Reader::Check::Structure ? "structure" : "full",
                        t.nsecsElapsed() / 1e6, valid ? "valid" : "invalid");
        }
        return 0;
    }
    if (command == "freshness" && argc == 5) {
        NameIndexKeeper::Options options;
        options.root = home;
        options.file = argv[3];
        NameIndexKeeper keeper(options);
        keeper.start();
        while (keeper.refreshCount() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<double> ms;
        const QStringList places{"", "/Documents", "/Pictures", "/Downloads", "/Music"};
        for (int i = 0; i < std::atoi(argv[4]); ++i) {
            const QString name = QStringLiteral("fresh-quokka-%1").arg(i);
            const QString path = QString::fromStdString(home) + places[i % places.size()] + "/" + name;
            QElapsedTimer t;
            t.start();
            QFile(path).open(QIODevice::WriteOnly);
            while (!indexed(options.file, home, name.toStdString()))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const double created = t.nsecsElapsed() / 1e6;
            t.restart();
            QFile::remove(path);
            while (indexed(options.file, home, name.toStdString()))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ms.push_back(created);
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("freshness: median %.0f ms, worst %.0f ms over %zu changes, %zu inotify watches\n", median(ms),
                    *std::max_element(ms.begin(), ms.end()), ms.size(), keeper.watchCount());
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
        const long coldPeak = statusKiB("VmHWM:");
        const std::size_t done = keeper.refreshCount();
        const QString touched = QString::fromStdString(home) + "/Documents/memory-probe";
        QFile(touched).open(QIODevice::WriteOnly);
        while (keeper.refreshCount() == done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const long peak = statusKiB("VmHWM:");
        const long after = statusKiB("VmRSS:");
        keeper.stop();
        QFile::remove(touched);
        struct stat st;
        const long long bytes = ::stat(options.file.c_str(), &st) == 0 ? st.st_size : 0;
        const auto index = NameIndex::Reader::open(options.file, home);
        const double perEntry = index ? double(bytes) / index->entryCount() : 0;
        std::printf("memory: resident %+.1f MiB at peak (%+.1f MiB in the first build), %+.1f MiB at rest; "
                    "index %.1f MiB, %.1f bytes per entry\n",
                    (peak - before) / 1024.0, (coldPeak - before) / 1024.0, (after - before) / 1024.0,
                    bytes / 1048576.0, perEntry);
        return 0;
    }
    return usage();
}
