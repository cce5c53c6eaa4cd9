// Search::record and record_select: the outcome of embedding one photo, stored on its row.
#include <algorithm>
#include <cmath>

#include "db/cull_records.hpp"
#include "db/store.hpp"
#include "search/search.hpp"

namespace vedeve::search {

namespace {

constexpr const char* kUnusable = "The photo model returned an unusable result";

// `table` is "photos" or "selects", never outside text.
Result<void> record_in(index::Index& index, std::string_view table, std::int64_t id,
                       const Result<std::vector<float>>& outcome) {
    // An empty vector needs its own test, because `all_of` over no elements is true and `{}` would
    // pass as a usable result. A vector such as {0.1, NaN} fails on its second value.
    std::optional<std::string> error;
    if (!outcome) {
        error = outcome.error().display();
    } else if (outcome->empty() || !std::all_of(outcome->begin(), outcome->end(), [](float v) { return std::isfinite(v); })) {
        error = kUnusable;
    }
    // SQL takes no placeholder for a table name, so the name is joined into the text while the
    // values are bound.
    const std::string name(table);
    auto c = index.lock();
    if (error) {
        TRY(c->execute("UPDATE " + name + " SET error = ? WHERE id = ?", *error, id));
    } else {
        // One statement sets the vector and clears the error, so no reader finds a new vector
        // beside an old error.
        TRY(c->execute("UPDATE " + name + " SET embedding = ?, model = ?, error = NULL, indexed_at = ? WHERE id = ?",
                       db::encode_embedding(*outcome), kModelId, db::now(), id));
    }
    return {};
}

}  // namespace

Result<void> Search::record(std::int64_t id, const Result<std::vector<float>>& outcome) {
    return record_in(index, "photos", id, outcome);
}

Result<void> Search::record_select(std::int64_t id, const Result<std::vector<float>>& outcome) {
    return record_in(index, "selects", id, outcome);
}

}  // namespace vedeve::search
