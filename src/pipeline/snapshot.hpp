// pipeline::Snapshot: the progress document of one job, the "job-progress" payload and the answer
// of "get_snapshot". Built afresh from the store on every call, with the live flags of the job's
// control and the byte rates its caller measured. A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/progress_records.hpp"
#include "db/records.hpp"
#include "error/error.hpp"
#include "pipeline/control.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::db {
class Store;
}

namespace vedeve::pipeline {

struct DestinationView {
    db::DestinationProgress progress;
    double bytes_per_sec = 0;
};

struct Snapshot {
    std::string job_id;
    std::string status;
    bool running = false;
    bool paused = false;
    bool offline = false;
    std::string gallery_id;
    std::string gallery_title;
    bool uploads_enabled = false;
    bool review = false;
    bool cull = false;
    db::OriginalsProgress originals;
    std::string source;
    std::string source_label;
    std::string folder_name;
    std::string created_at;
    std::optional<std::string> first_visible_at;
    std::vector<DestinationView> destinations;
    db::Counts counts;
    double upload_bytes_per_sec = 0;
    double active_seconds = 0;
    std::int64_t total_bytes = 0;
    bool backup_complete = false;
    bool select_first = false;
    std::vector<db::Attention> attention;
    std::int64_t attention_total = 0;
    std::vector<std::string> recent_previews;
    std::vector<db::VideoItem> videos;
    std::optional<std::string> video_notice;
    filter::Filters filters;
};

// `rates`: one bytes-per-second rate per destination in order, then the upload rate; missing
// rates are 0. Without a control the running, paused and offline flags are false. Fails with the
// first store error ("Query returned no rows" for an unknown job); never gives a partial snapshot.
Result<Snapshot> snapshot(db::Store& store, const std::string& job_id, const Control* control,
                          const std::vector<double>& rates);

// The JSON document, keys in their documented order.
json::Json to_json(const Snapshot& s);

}  // namespace vedeve::pipeline
