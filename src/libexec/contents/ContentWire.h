#pragma once

#include "libexec/NameIndex.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How orvane-mdfind asks the running content keeper for a search by
// contents, so that it neither loads the full-text library nor opens the
// index for each search.
//
// The keeper listens on a socket beside the index, in the index's folder of
// its owner's alone, and answers only its own user. A request is a list of
// NUL-ended strings: the version, the home folder, the working folder, the
// file of left-out folders, the number of arguments and the arguments; the
// asker then ends its side. The answer is a run of frames (a kind, a 32-bit
// little-endian length and that many bytes): what the command prints, what
// it says on standard error, and at last its exit status; or a single
// Declined when the keeper keeps another home's index, and the asker
// searches by itself.
namespace ContentWire {

inline constexpr char version[] = "orvane-contents 1";
inline constexpr std::size_t maxRequest = 1 << 16;

enum class Frame : char { Out = 'o', Error = 'e', Exit = 'x', Declined = 'n' };

// $XDG_CACHE_HOME/orvane/contents.socket, beside the index.
inline std::string socketPath()
{
    const std::string names = NameIndex::defaultFile();
    return names.substr(0, names.rfind('/')) + "/contents.socket";
}

struct Request {
    std::string home;
    std::string cwd;
    std::string leftOutFile;
    std::vector<std::string> args;
};

inline std::string encode(const Request &request)
{
    std::string bytes;
    for (const std::string &part :
         {std::string(version), request.home, request.cwd, request.leftOutFile, std::to_string(request.args.size())})
        bytes.append(part).push_back('\0');
    for (const std::string &arg : request.args)
        bytes.append(arg).push_back('\0');
    return bytes;
}

// Nothing when the bytes are not a whole request of this version.
inline std::optional<Request> decode(std::string_view bytes)
{
    std::vector<std::string_view> parts;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        if (end == std::string_view::npos)
            return std::nullopt;
        parts.push_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    if (parts.size() < 5 || parts[0] != version || parts[4] != std::to_string(parts.size() - 5))
        return std::nullopt;
    return Request{std::string(parts[1]), std::string(parts[2]), std::string(parts[3]),
                   std::vector<std::string>(parts.begin() + 5, parts.end())};
}

inline std::string frame(Frame kind, std::string_view data)
{
    std::string bytes(1, static_cast<char>(kind));
    const auto size = static_cast<std::uint32_t>(data.size());
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((size >> shift) & 0xff));
    bytes.append(data);
    return bytes;
}

inline constexpr std::size_t frameHeader = 5;

inline std::uint32_t frameSize(const char *header)
{
    std::uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size |= std::uint32_t(static_cast<unsigned char>(header[1 + i])) << (8 * i);
    return size;
}

} // namespace ContentWire
