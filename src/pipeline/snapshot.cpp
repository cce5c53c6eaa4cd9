/*
 * Builds one job's progress document in two stages. `snapshot` first makes its store reads,
 * leaving at the first that fails, and only then fills a plain value from the results, the
 * control's live flags and the caller's rates. Its totals and the backup verdict are worked out
 * there, from figures read in the same call. `to_json` then turns the finished value into JSON and
 * never goes back to the store.
 */
#include "pipeline/snapshot.hpp"

#include "db/records_json.hpp"
#include "db/store.hpp"
#include "filter/filters.hpp"
#include "pipeline/runner.hpp"

namespace vedeve::pipeline {

namespace {

// The bounds check lets a caller pass a short or empty list: with two destinations and the rates
// {5.0}, the second destination and the upload both get 0.0.
double rate_at(const std::vector<double>& rates, std::size_t i) { return i < rates.size() ? rates[i] : 0.0; }

}  // namespace

Result<Snapshot> snapshot(db::Store& store, const std::string& job_id, const Control* control,
                          const std::vector<double>& rates) {
    Snapshot s;
    auto job = TRY(store.job(job_id));
    auto progress = TRY(store.destination_progress(job_id));
    s.counts = TRY(store.counts(job_id));
    // The list is asked for with 50, but `attention_total` is summed from the counts below, so the
    // total does not depend on how many entries come back.
    s.attention = TRY(store.attention(job_id, 50));
    s.originals = TRY(store.originals_progress(job_id, job.originals));
    // Judged on the same `progress` that the loop below walks, so both halves of `backup_complete`
    // rest on one reading of the destinations.
    const bool owed = TRY(selects_owed(store, job_id, progress));
    auto [active_ms, total_bytes] = TRY(store.job_timing(job_id));
    s.recent_previews = TRY(store.recent_previews(job_id));
    s.videos = TRY(store.video_items(job_id));
    s.video_notice = TRY(store.video_notice(job_id));

    s.job_id = job.id;
    s.status = job.status;
    // The three flags are loaded one after another, so a change between two loads can show in one
    // flag and not yet in the next.
    if (control) {
        s.running = control->running.load();
        s.paused = control->paused.load();
        s.offline = control->offline.load();
    }
    s.gallery_id = job.gallery_id;
    s.gallery_title = job.gallery_title;
    s.uploads_enabled = !job.gallery_id.empty();
    s.review = job.review;
    s.cull = job.cull;
    s.source = job.source;
    s.source_label = job.source_label;
    s.folder_name = job.folder_name;
    s.created_at = job.created_at;
    s.first_visible_at = job.first_visible_at;
    s.select_first = job.select_first;
    s.filters = job.filters;
    // The cast comes before the division to keep the fraction: 1500 ms gives 1.5 seconds.
    s.active_seconds = static_cast<double>(active_ms) / 1000.0;
    s.total_bytes = total_bytes;

    // Starts true, so a job without a full destination passes here and `backup_complete` then
    // depends on the selects alone.
    bool full_verified = true;
    // Copy failures are missing from this sum because they are kept per destination; the loop adds
    // them. One unsupported file, two failed uploads and destinations with 3 and 1 failures give
    // 7.
    s.attention_total = s.counts.unsupported + s.counts.previews_failed + s.counts.uploads_failed +
                        s.counts.plan_held + s.counts.videos_failed + s.counts.videos_held + s.originals.failed +
                        s.originals.held;
    for (std::size_t i = 0; i < progress.size(); ++i) {
        const auto& d = progress[i];
        // Only full destinations are compared here; those for selects are covered by `owed`.
        if (d.role == db::DestinationRole::Full && d.verified != d.total) full_verified = false;
        s.attention_total += d.failed;
        s.destinations.push_back({d, rate_at(rates, i)});
    }
    // Indexed by the number of destinations, not as the last element, so a short list gives 0 and
    // never passes off a destination's rate as the upload's.
    s.upload_bytes_per_sec = rate_at(rates, progress.size());
    // Speaks of copies only: failed uploads or videos raise `attention_total` but leave this true.
    s.backup_complete = !owed && full_verified;
    return s;
}

json::Json to_json(const Snapshot& s) {
    // Created as an array at once, so a job without destinations still gives an empty list.
    json::Json destinations = json::Json::array();
    for (const auto& d : s.destinations) {
        json::Json v = json::Json::object();
        v["idx"] = d.progress.idx;
        v["path"] = d.progress.path;
        v["role"] = std::string(d.progress.role.text());
        v["verified"] = d.progress.verified;
        v["failed"] = d.progress.failed;
        v["total"] = d.progress.total;
        v["bytesLeft"] = d.progress.bytes_left;
        v["bytesPerSec"] = d.bytes_per_sec;
        destinations.push_back(std::move(v));
    }
    json::Json attention = json::Json::array();
    for (const auto& a : s.attention) attention.push_back(db::to_json(a));
    json::Json videos = json::Json::array();
    for (const auto& v : s.videos) videos.push_back(db::to_json(v));
    // Keeps the key in the document when there is no text, with null as its value.
    auto text_or_null = [](const std::optional<std::string>& t) { return t ? json::Json(*t) : json::Json(nullptr); };

    json::Json o = json::Json::object();
    o["jobId"] = s.job_id;
    o["status"] = s.status;
    o["running"] = s.running;
    o["paused"] = s.paused;
    o["offline"] = s.offline;
    o["galleryId"] = s.gallery_id;
    o["galleryTitle"] = s.gallery_title;
    o["uploadsEnabled"] = s.uploads_enabled;
    o["review"] = s.review;
    o["cull"] = s.cull;
    o["originals"] = db::to_json(s.originals);
    o["source"] = s.source;
    o["sourceLabel"] = s.source_label;
    o["folderName"] = s.folder_name;
    o["createdAt"] = s.created_at;
    o["firstVisibleAt"] = text_or_null(s.first_visible_at);
    o["destinations"] = std::move(destinations);
    o["counts"] = db::to_json(s.counts);
    o["uploadBytesPerSec"] = s.upload_bytes_per_sec;
    o["activeSeconds"] = s.active_seconds;
    o["totalBytes"] = s.total_bytes;
    o["backupComplete"] = s.backup_complete;
    o["selectFirst"] = s.select_first;
    o["attention"] = std::move(attention);
    o["attentionTotal"] = s.attention_total;
    o["recentPreviews"] = s.recent_previews;
    o["videos"] = std::move(videos);
    o["videoNotice"] = text_or_null(s.video_notice);
    o["filters"] = filter::to_json(s.filters);
    return o;
}

}  // namespace vedeve::pipeline
