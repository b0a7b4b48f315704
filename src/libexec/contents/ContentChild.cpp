/*
 * Runs ContentExtract in a forked child and brings its answer back through a pipe. The child sets
 * its limits, sends the text as 'T' frames, ends with one 'D' frame and exits with 0. The parent
 * polls against a deadline and hands on each piece once it is complete, then kills the child if it
 * has not finished, reaps it and decodes the 'D' frame. The outcome is Read only when the pipe
 * reached its end, the exit status was 0 and the last frame parsed exactly.
 */
#include "libexec/contents/ContentChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_CHILD_MEMORY_LIMIT 0 // AddressSanitizer reserves terabytes of shadow memory
#else
#define ORVANE_CHILD_MEMORY_LIMIT 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Writes the size in native byte order, then the bytes: both ends are the same program, so take()
// needs no conversion.
void put(std::string &out, std::string_view field)
{
    const auto size = static_cast<std::uint32_t>(field.size());
    out.append(reinterpret_cast<const char *>(&size), sizeof size);
    out.append(field);
}

bool take(std::string_view &in, std::string &field)
{
    std::uint32_t size;
    if (in.size() < sizeof size)
        return false;
    std::memcpy(&size, in.data(), sizeof size);
    in.remove_prefix(sizeof size);
    if (in.size() < size)
        return false;
    field.assign(in.substr(0, size));
    in.remove_prefix(size);
    return true;
}

// A title or author longer than this is cut: no format needs more.
constexpr std::size_t maxField = 64u << 10;

// What the child sends: pieces of text ('T', size, bytes), then the rest of
// the document ('D', format, pages, title, author).
[[noreturn]] void child(int fd, const std::string &path, bool wantText, const ContentChild::Limits &limits)
{
    if (ORVANE_CHILD_MEMORY_LIMIT) {
        const rlimit memory{limits.memory, limits.memory};
        ::setrlimit(RLIMIT_AS, &memory);
    }
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Messages that the reading libraries print would otherwise land on the caller's standard
    // error.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0)
        ::dup2(null, STDERR_FILENO);
    const auto send = [fd](std::string_view out) {
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fd, out.data() + at, out.size() - at);
            if (n < 0 && errno == EINTR)
                continue;
            // _exit() leaves out the exit handlers and the stdio buffers copied from the parent,
            // which would otherwise be run or written a second time.
            if (n <= 0)
                ::_exit(1);
            at += static_cast<std::size_t>(n);
        }
    };
    std::string frame;
    const ContentExtract::TextSink text = [&](std::string_view piece) {
        // The parent rejects a larger piece, so a long one is split: two and a half times
        // pieceSize makes three frames.
        for (; !piece.empty(); piece.remove_prefix(std::min(piece.size(), ContentExtract::pieceSize))) {
            frame.assign(1, 'T');
            put(frame, piece.substr(0, ContentExtract::pieceSize));
            send(frame);
        }
        // The child is not told when the caller wants no more: it reads on to the end, and the
        // parent drops the rest of the text.
        return true;
    };
    const ContentExtract::Document doc = ContentExtract::extract(path, wantText ? text : ContentExtract::TextSink());
    frame.assign(1, 'D');
    frame += static_cast<char>(doc.format);
    const auto pages = static_cast<std::int32_t>(doc.pages);
    frame.append(reinterpret_cast<const char *>(&pages), sizeof pages);
    put(frame, std::string_view(doc.title).substr(0, maxField));
    put(frame, std::string_view(doc.author).substr(0, maxField));
    send(frame);
    ::_exit(0);
}

} // namespace

bool ContentChild::needsChild(ContentExtract::Format format)
{
    using F = ContentExtract::Format;
    return format == F::Pdf || format == F::OpenDocument || format == F::OfficeOpenXml || format == F::Epub;
}

ContentChild::Result ContentChild::extract(const std::string &path, const ContentExtract::TextSink &text,
                                           const Limits &limits)
{
    Result result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        child(fds[1], path, static_cast<bool>(text), limits);
    }
    ::close(fds[1]);
    Clock::time_point deadline = Clock::now() + limits.time;
    std::string bytes;
    std::size_t at = 0; // what is handed on already
    bool finished = false, broken = false, wanted = static_cast<bool>(text);
    char buffer[65536];
    while (!broken) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        // Waits a second at most, so the cast to int cannot overflow and the deadline is looked at
        // again.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of file comes only when no write end is open any more, which is why the parent
            // closed its own before the loop.
            finished = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Each whole piece is handed on at once, so that only one is held.
        for (std::uint32_t size; bytes.size() - at >= 1 + sizeof size && bytes[at] == 'T';) {
            std::memcpy(&size, bytes.data() + at + 1, sizeof size);
            if (size > ContentExtract::pieceSize) {
                broken = true;
                break;
            }
            // A size of 5 needs 10 bytes: one for the tag, four for the size and five of text.
            // With fewer, the next read has to bring the rest.
            if (bytes.size() - at < 1 + sizeof size + size)
                break;
            if (wanted) {
                const Clock::time_point handed = Clock::now();
                wanted = text(std::string_view(bytes).substr(at + 1 + sizeof size, size));
                deadline += Clock::now() - handed;
            }
            at += 1 + sizeof size + size;
        }
        bytes.erase(0, at);
        at = 0;
        // The rest of the answer is bounded too: a piece and the fields.
        if (bytes.size() > ContentExtract::pieceSize + 2 * maxField + 1024)
            broken = true;
    }
    ::close(fds[0]);
    // Killed before the wait, which could otherwise last as long as the child does.
    if (!finished)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (!finished || broken || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return result;
    std::string_view in(bytes);
    std::int32_t pages;
    if (in.size() < 2 + sizeof pages || in[0] != 'D')
        return result;
    result.document.format = static_cast<ContentExtract::Format>(in[1]);
    std::memcpy(&pages, in.data() + 2, sizeof pages);
    in.remove_prefix(2 + sizeof pages);
    result.document.pages = pages;
    // Bytes left over count as damage too. The document may be partly filled by then, so callers
    // have to look at `outcome` first.
    if (!take(in, result.document.title) || !take(in, result.document.author) || !in.empty())
        return result;
    result.outcome = Outcome::Read;
    return result;
}
