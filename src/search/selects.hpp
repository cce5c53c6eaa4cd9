// The Selects of culled jobs in photo search: what the selects sync finds on a job's working drive,
// what it writes to the "selects" table, what the selects search reads back, and the keywords a
// query is matched with against each select's moment and reason. Plain values and stateless
// helpers; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vedeve::search {

// One photo of a job's Selects as found on its working drive.
struct SelectPhoto {
    std::filesystem::path path;
    std::optional<std::string> moment;  // the judge's moment, when it gave a verdict
    std::optional<std::string> why;     // the judge's reason, when it gave one
    std::int64_t file_id = 0;
};

// The keywords of a query: lower-cased (Unicode, root locale), split at every character that is
// neither alphabetic nor numeric, without pieces under 2 bytes and without the stop words. In
// query order; repeats stay.
std::vector<std::string> query_terms(std::string_view text);

// Whether `terms` (of `query_terms`) all match the words of a select's moment and reason: a term
// matches a word it equals, and a term of 4 bytes or more also a word it begins. False for no
// terms.
bool keywords_match(const std::vector<std::string>& terms, const std::optional<std::string>& moment,
                    const std::optional<std::string>& why);

}  // namespace vedeve::search

namespace vedeve::search::index {

// A select as the sync writes it.
struct SelectSeen {
    std::string path;  // as text, invalid UTF-8 replaced
    std::optional<std::string> moment;
    std::optional<std::string> why;
    std::int64_t file_id = 0;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // whole seconds since 1970; 0 when unknown or earlier
};

// What one job's write changed: whether a row was added or reset (new work for the indexer), and
// the ids of the rows deleted, whose thumbnails go next.
struct SelectsWritten {
    bool needs_indexing = false;
    std::vector<std::int64_t> deleted;
};

// A select as the ranking reads it; `embedding` is empty unless it is of the current model.
struct SelectVector {
    std::int64_t id = 0;
    std::string job_id;
    std::string job_name;
    std::int64_t file_id = 0;
    std::string path;
    std::optional<std::string> moment;
    std::optional<std::string> why;
    std::vector<float> embedding;
};

}  // namespace vedeve::search::index
