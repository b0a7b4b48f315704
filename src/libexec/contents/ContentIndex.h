#pragma once

#include <xapian.h>

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The content index of the home folder: a Xapian database with one document
// per file below it (hidden items left out), holding the words of its name
// and contents. Lives in a folder of its own beside the name index, made and
// read only by its owner, and is never used when it is not.
//
// A document holds:
//  - the words of its text, with their positions (phrases need them) in
//    the first part of a long text (see ContentDocument), and the name's
//    words after them, weighted above them;
//  - fileTerm(path), one per document, and folderTerm(F) for every folder F
//    from the root down to the file's own, so that a folder's files are
//    found (for -onlyin, or when the folder goes) without a scan;
//  - the path in pathSlot and the file's stamp in stampSlot.
// Its metadata holds the root, and how far indexing has come.
namespace ContentIndex {

enum Slot : Xapian::valueno { stampSlot = 0, pathSlot = 1 };

// $XDG_CACHE_HOME/orvane/contents (see NameIndex::defaultFile()).
std::string defaultFolder();

std::string fileTerm(std::string_view path);
std::string folderTerm(std::string_view folder);

// Who a file is and when it last changed: a different stamp means the file
// is read again.
std::string stamp(const struct stat &st);

// Checks the index folder: a real folder of this user's own, with nothing in
// it that others may read or write or that belongs to someone else. With
// `create`, makes it (0700) when missing. False with a one-sentence `error`.
bool checkFolder(const std::string &folder, bool create, std::string *error);

enum class State { Ready, Missing, Unusable };

// Opens the index of `root` for reading. Missing when it was never built;
// Unusable (with `error`) when it is damaged, foreign or of another root.
State open(const std::string &folder, const std::string &root, Xapian::Database &db, std::string *error);

struct Progress {
    std::size_t done = 0, total = 0;
    bool complete = false;
};
Progress progress(const Xapian::Database &db);

// The metadata keys.
inline constexpr char rootKey[] = "root";
inline constexpr char doneKey[] = "done";
inline constexpr char totalKey[] = "total";
inline constexpr char completeKey[] = "complete";

} // namespace ContentIndex
