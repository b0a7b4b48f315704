/*
 * Gives the index's writer and its readers one shared way to name its folder, terms and stamps,
 * and opens the database for reading. open first tells a folder that does not exist from one that
 * fails checkFolder, and only then lets Xapian read it and compares the stored root. progress
 * reads back the counts kept in the metadata.
 */
#include "libexec/contents/ContentIndex.h"

#include "libexec/NameIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::string hashed(char prefix, std::string_view text)
{
    // One prefix, 16 hex digits padded with zeros and the closing NUL make 18 bytes, so a term has
    // 17 characters whatever the path's length.
    char term[18];
    std::snprintf(term, sizeof term, "%c%016llx", prefix,
                  static_cast<unsigned long long>(XXH3_64bits(text.data(), text.size())));
    return term;
}

} // namespace

std::string ContentIndex::defaultFolder()
{
    const std::string names = NameIndex::defaultFile();
    return names.substr(0, names.rfind('/')) + "/contents";
}

// Paths can be longer than a term may be: terms hold a 64-bit hash, and a
// search compares the stored path before it trusts a match.
std::string ContentIndex::fileTerm(std::string_view path)
{
    return hashed('Q', path);
}

// The prefix differs from fileTerm's, so one path can be looked up both as a file and as a folder
// without mixing the two.
std::string ContentIndex::folderTerm(std::string_view folder)
{
    return hashed('P', folder);
}

std::string ContentIndex::stamp(const struct stat &st)
{
    const NameIndex::FileStamp s = NameIndex::stampOf(st);
    // The struct's raw bytes: stamps are compared byte for byte, so a change to FileStamp's layout
    // can make stored ones stop matching.
    return std::string(reinterpret_cast<const char *>(&s), sizeof s);
}

bool ContentIndex::checkFolder(const std::string &folder, bool create, std::string *error)
{
    // The folder itself is checked as the name index's folder is.
    if (!NameIndex::checkFolder(folder + "/.", create, error))
        return false;
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        if (error)
            *error = "The index folder " + folder + " cannot be read: " + std::strerror(errno) + ".";
        return false;
    }
    while (const dirent *entry = ::readdir(dir.get())) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
            continue;
        struct stat st;
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone meanwhile
        // A symbolic link is judged itself, not its target, and so is refused as not plain. Mode
        // 0600 passes; 0644 leaves 044 under the mask and is refused.
        const char *why = !S_ISREG(st.st_mode) ? "is not a plain file"
                : st.st_uid != ::geteuid()     ? "belongs to another user"
                : (st.st_mode & 077)           ? "is open to other users"
                                               : nullptr;
        if (why) {
            if (error)
                *error = "The index file " + folder + "/" + entry->d_name + " " + why + ".";
            return false;
        }
    }
    return true;
}

ContentIndex::State ContentIndex::open(const std::string &folder, const std::string &root, Xapian::Database &db,
                                       std::string *error)
{
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT)
        return State::Missing;
    if (!checkFolder(folder, false, error))
        return State::Unusable;
    try {
        // db is replaced before the root is compared, so a caller may rely on it only when Ready
        // is returned.
        db = Xapian::Database(folder, Xapian::DB_BACKEND_GLASS);
        // A database begun but never given its root has nothing yet.
        const std::string stored = db.get_metadata(rootKey);
        if (stored.empty())
            return State::Missing;
        if (stored != root) {
            if (error)
                *error = "It indexes another folder, " + stored + ".";
            return State::Unusable;
        }
        return State::Ready;
    } catch (const Xapian::DatabaseNotFoundError &) {
        return State::Missing;
    } catch (const Xapian::Error &e) {
        if (error)
            *error = "It is damaged (" + e.get_description() + ").";
        return State::Unusable;
    }
}

ContentIndex::Progress ContentIndex::progress(const Xapian::Database &db)
{
    Progress p;
    // A key never set reads as an empty string, which gives 0 here and false for complete.
    p.done = std::strtoull(db.get_metadata(doneKey).c_str(), nullptr, 10);
    p.total = std::strtoull(db.get_metadata(totalKey).c_str(), nullptr, 10);
    p.complete = db.get_metadata(completeKey) == "1";
    return p;
}
