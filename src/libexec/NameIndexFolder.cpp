#include "libexec/NameIndex.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string NameIndex::defaultFile()
{
    std::string cache;
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
        cache = xdg;
    } else if (const char *home = std::getenv("HOME"); home && home[0] == '/') {
        cache = std::string(home) + "/.cache";
    } else if (const passwd *pw = ::getpwuid(::geteuid());
               pw && pw->pw_dir && pw->pw_dir[0] == '/' && std::strcmp(pw->pw_dir, "/") != 0) {
        cache = std::string(pw->pw_dir) + "/.cache";
    } else {
        // No home at all: a folder of this user's own in /tmp, checked like
        // any other before it is used.
        cache = "/tmp/orvane-" + std::to_string(::geteuid());
        return cache + "/names.idx";
    }
    return cache + "/orvane/names.idx";
}

bool NameIndex::checkFolder(const std::string &file, bool create, std::string *error)
{
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos || slash == 0 ? "/" : file.substr(0, slash);
    auto refuse = [&](const std::string &why) {
        if (error)
            *error = "The index folder " + folder + " " + why + ".";
        return false;
    };
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || !create)
            return refuse(std::string("cannot be used: ") + std::strerror(errno));
        // The folders above it are made as a user's own, and only inside
        // folders of this user or of the system: the owner of a folder may
        // take away whatever is made in it and put something else there.
        // The last one is checked below whoever made it.
        std::string parent = "/";
        for (std::size_t at = 0; at != std::string::npos;) {
            at = folder.find('/', at + 1);
            const std::string step = folder.substr(0, at);
            struct stat above;
            if (::lstat(step.c_str(), &above) == 0) {
                parent = step;
                continue;
            }
            if (errno != ENOENT)
                return refuse(std::string("cannot be made: ") + std::strerror(errno));
            if (::stat(parent.c_str(), &above) != 0)
                return refuse(std::string("cannot be made: ") + std::strerror(errno));
            if (above.st_uid != ::geteuid() && above.st_uid != 0)
                return refuse("cannot be made: " + parent + " belongs to another user");
            if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
                return refuse(std::string("cannot be made: ") + std::strerror(errno));
            parent = step;
        }
        if (::lstat(folder.c_str(), &st) != 0)
            return refuse(std::string("cannot be used: ") + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode))
        return refuse("is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return refuse("is not a folder");
    if (st.st_uid != ::geteuid())
        return refuse("belongs to another user");
    if (st.st_mode & 077)
        return refuse("may be opened by other users (its mode must be 0700)");
    return true;
}
