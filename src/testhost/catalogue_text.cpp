/*
 * Turns the test catalogue's JSON text into model entries. read_catalogue_text parses the text and
 * walks its map of ids, and the Decode specialisation reads each file object in an id's list.
 */
#include <utility>

#include "testhost/knobs.hpp"
#include "util/json.hpp"

namespace vedeve::json {

template <>
struct Decode<models::TestFile> {
    static Result<models::TestFile, Error> run(const Json& v) {
        if (!v.is_object()) return Err("invalid type: " + describe(v) + ", expected a file");
        ObjectReader r(v, "a file");
        models::TestFile f;
        f.sha256 = r.opt<std::string>("sha256");
        auto urls = r.opt<std::vector<std::string>>("urls");
        // Decided by the key's presence, not by its content: "urls": [] gives an empty list and
        // keep_sources false, while a missing key gives true.
        f.keep_sources = !urls;
        if (urls) f.urls = std::move(*urls);
        f.size = r.opt<std::uint64_t>("size");
        return r.finish(std::move(f));
    }
};

}  // namespace vedeve::json

namespace vedeve::testhost {

Result<std::vector<models::TestEntry>, std::string> read_catalogue_text(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return Err(parsed.error());
    if (!parsed->is_object()) return Err(std::string("expected a map of catalogue ids to their files"));
    std::vector<models::TestEntry> entries;
    for (const auto& [id, files] : parsed->items()) {
        auto decoded = json::decode<std::vector<models::TestFile>>(files);
        // The first id that does not decode ends the read, so no partial list is returned.
        if (!decoded) return Err("\"" + id + "\": " + decoded.error());
        entries.push_back({id, std::move(*decoded)});
    }
    return entries;
}

}  // namespace vedeve::testhost
