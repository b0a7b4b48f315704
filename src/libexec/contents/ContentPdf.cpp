// PDF documents, through poppler.
#include "libexec/contents/ContentExtract.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <memory>

namespace {

std::string utf8(const poppler::ustring &text)
{
    const poppler::byte_array bytes = text.to_utf8();
    return std::string(bytes.begin(), bytes.end());
}

void quiet(const std::string &, void *) { }

} // namespace

ContentExtract::Document ContentExtract::pdf(const std::string &path, const TextSink &text)
{
    Document out;
    // A damaged file makes poppler talk on standard error; its outcome is
    // what counts.
    poppler::set_debug_error_function(quiet, nullptr);
    const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked())
        return out;
    out.format = Format::Pdf;
    out.pages = doc->pages();
    out.title = utf8(doc->get_title());
    out.author = utf8(doc->get_author());
    if (!text)
        return out;
    // A page at a time: poppler's text of one page is all that is held.
    for (int i = 0; i < out.pages; ++i) {
        const std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page)
            continue;
        std::string words = utf8(page->text());
        words += '\n';
        if (!text(words))
            break;
    }
    return out;
}
