#include "libexec/contents/ContentSearch.h"

#include "libexec/contents/ContentIndex.h"

#include <sys/stat.h>

#include <vector>

Xapian::Query ContentSearch::query(const ContentWords::Request &request, const std::string &root,
                                   const std::string &folder)
{
    std::vector<Xapian::Query> parts;
    for (const std::string &word : request.words)
        parts.emplace_back(word);
    for (const auto &phrase : request.phrases)
        parts.emplace_back(Xapian::Query::OP_PHRASE, phrase.begin(), phrase.end());
    Xapian::Query query(Xapian::Query::OP_AND, parts.begin(), parts.end());
    if (folder != root)
        query = Xapian::Query(Xapian::Query::OP_FILTER, query, Xapian::Query(ContentIndex::folderTerm(folder)));
    return query;
}

void ContentSearch::search(const Xapian::Database &db, const std::string &root, const std::string &folder,
                           const ContentWords::Request &request, const std::function<bool(const std::string &)> &found)
{
    const Xapian::doccount all = db.get_doccount();
    if (all == 0)
        return;
    Xapian::Enquire enquire(db);
    enquire.set_query(query(request, root, folder));
    const Xapian::MSet matches = enquire.get_mset(0, all, all);
    const std::string prefix = folder == "/" ? folder : folder + "/";
    for (auto it = matches.begin(); it != matches.end(); ++it) {
        const std::string path = it.get_document().get_value(ContentIndex::pathSlot);
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue; // another folder's hash
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue; // gone since it was indexed
        if (!found(path))
            return;
    }
}
