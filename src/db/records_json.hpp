// The JSON forms of the job store's records as the interface receives them: compact objects with
// camelCase keys in the documented order. Pure; any thread.
#pragma once

#include <vector>

#include "db/progress_records.hpp"
#include "db/records.hpp"
#include "util/json.hpp"

namespace vedeve::db {

json::Json to_json(const JobSummary& s);
json::Json to_json(const JobHistoryEntry& e);
json::Json to_json(const Counts& c);
json::Json to_json(const Attention& a);
json::Json to_json(const ReviewItem& r);
json::Json to_json(const VideoItem& v);
json::Json to_json(const OriginalsProgress& p);

template <class T>
json::Json to_json_array(const std::vector<T>& rows) {
    json::Json out = json::Json::array();
    for (const auto& r : rows) out.push_back(to_json(r));
    return out;
}

}  // namespace vedeve::db
