// What the cloud drives answer: error bodies, folder listings, Drive search pages, Box conflicts
// and file descriptions are read from any bytes without a crash, and the texts built from them
// keep their promises (sentences of bounded length, header-safe names, one-segment ids, ASCII
// argument headers, a stable folder order).
#include <algorithm>

#include "cloud/answers.hpp"
#include "common.hpp"
#include "util/text.hpp"

using namespace vedeve;
using namespace vedeve::cloud;

namespace {

void check_sentence(const std::string& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) fuzz::broken("a refusal sentence lost its start");
    // The start, ": " and at most 160 characters of up to 4 bytes.
    if (s.size() > prefix.size() + 2 + 160 * 4) fuzz::broken("a provider's message was not cut");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);

    (void)retry_after_value(text);
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive}) {
        const std::string described = describe_text(p, 418, text);
        check_sentence(described, std::string(p.display_name()) + " refused the request (418)");
        if (described.find_first_of("\r\n\t") != std::string::npos) fuzz::broken("a control character reached a sentence");
    }
    (void)dropbox::error_of(409, text);
    (void)gdrive::error_of(403, text);

    std::vector<Folder> folders;
    if (auto page = dropbox::folder_page(text)) folders = page->folders;
    if (auto page = boxcom::items_page(text)) {
        if (page->folders.size() > page->entries) fuzz::broken("more folders than entries on a Box page");
        folders.insert(folders.end(), page->folders.begin(), page->folders.end());
    }
    if (auto page = gdrive::search_page(text)) {
        auto found = gdrive::folders_of(page->files);
        folders.insert(folders.end(), found.begin(), found.end());
    }
    const auto before = folders.size();
    sort_folders(folders);
    if (folders.size() != before) fuzz::broken("sorting changed the number of folders");
    if (!std::is_sorted(folders.begin(), folders.end(),
                        [](const Folder& a, const Folder& b) { return util::lower(a.name) < util::lower(b.name); }))
        fuzz::broken("folders out of order");

    if (auto doc = parse_answer(text)) {
        (void)boxcom::conflict_id(*doc);
        (void)boxcom::conflict_file_id(*doc);
        (void)dropbox::file(*doc);
        (void)boxcom::file(*doc);
        (void)gdrive::file(*doc);
    }

    const std::string name = util::lossy_utf8(text);
    for (char c : boxcom::header_safe_name(name))
        if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) fuzz::broken("an unsafe byte in a header name");
    for (char c : dropbox::ascii_arg(dropbox::commit(name, name)))
        if (static_cast<unsigned char>(c) >= 0x80) fuzz::broken("a byte above ASCII in the argument header");
    for (char c : path_segment(text))
        if (c == '/' || c == '?' || c == '#' || c == '.') fuzz::broken("an id left its path segment");
    (void)gdrive::quote(text);
    return 0;
}
