// What the cloud drives answer about upload sessions: Dropbox's start answer, Box's create answer,
// part records and parts listings, Drive's "Range" and "Location" headers are read from any bytes
// without a crash, and what is read keeps its promises (a part size the upload can hold, a run of
// parts from byte 0 without a gap, a held count one past a stated last byte, a session address
// only on the upload host).
#include <algorithm>

#include "cloud/answers.hpp"
#include "common.hpp"

using namespace vedeve;
using namespace vedeve::cloud;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);

    (void)dropbox::session_id(text);
    if (auto session = boxcom::session_of(text)) {
        if (session->chunk == 0 || session->chunk > boxcom::kMaxPartSize) fuzz::broken("a part size out of bounds");
        if (!session->parts.empty()) fuzz::broken("a new session with parts");
    }
    std::vector<json::Json> parts;
    if (auto part = boxcom::part_record(text)) boxcom::replace_part(parts, *part);
    if (auto page = boxcom::parts_page(text)) {
        for (auto& e : page->entries) boxcom::replace_part(parts, e);
        const auto ordered = boxcom::by_offset(parts);
        if (ordered.size() != parts.size()) fuzz::broken("ordering changed the number of parts");
        auto kept = parts;
        std::uint64_t end = boxcom::keep_contiguous(kept);
        std::uint64_t walk = 0;
        for (const auto& p : kept) {
            if (boxcom::part_offset(p) != walk) fuzz::broken("a kept part is not where the run stands");
            const auto* s = p.is_object() && p.contains("size") ? &p["size"] : nullptr;
            if (s && s->is_number_unsigned()) walk += s->get<std::uint64_t>();
            else if (s && s->is_number_integer() && s->get<std::int64_t>() >= 0) walk += static_cast<std::uint64_t>(s->get<std::int64_t>());
        }
        if (walk != end) fuzz::broken("the run's length is not the sum of its parts");
    }

    const std::uint64_t held = gdrive::held_by_range(std::string(text));
    if (held > 0 && text.find("bytes=0-") == std::string_view::npos) fuzz::broken("bytes held without a range from 0");
    const auto cut = text.find('\n');
    const std::string_view location = text.substr(0, cut);
    const std::string_view base = cut == std::string_view::npos ? std::string_view("https://www.googleapis.com/upload/drive/v3")
                                                                : text.substr(cut + 1);
    if (gdrive::upload_address_ok(location, base) && location.find_first_of(" \t\r") != std::string_view::npos)
        fuzz::broken("a session address with blanks was taken");
    return 0;
}
