/*
 * Turns the store's job, count, problem, review, video and originals records into JSON objects for
 * the interface. The overloads share one name and differ by argument type, which is how
 * to_json_array picks the right one for its rows. Each key is written even when its value is
 * absent, so a reader meets null, not a missing key. The functions read only their argument and
 * share no state.
 */
#include "db/records_json.hpp"

namespace vedeve::db {
namespace {
// An empty optional becomes null, while an optional holding an empty string stays a string, so the
// interface can tell the two apart.
json::Json text_or_null(const std::optional<std::string>& v) { return v ? json::Json(*v) : json::Json(nullptr); }
}  // namespace

json::Json to_json(const JobSummary& s) {
    json::Json o = json::Json::object();
    o["id"] = s.id;
    o["createdAt"] = s.created_at;
    o["sourceLabel"] = s.source_label;
    o["galleryTitle"] = s.gallery_title;
    o["status"] = s.status;
    o["jobNumber"] = text_or_null(s.job_number);
    o["jobName"] = text_or_null(s.job_name);
    return o;
}

json::Json to_json(const JobHistoryEntry& e) {
    json::Json o = json::Json::object();
    o["id"] = e.id;
    o["createdAt"] = e.created_at;
    o["sourceLabel"] = e.source_label;
    o["galleryId"] = e.gallery_id;
    o["galleryTitle"] = e.gallery_title;
    o["status"] = e.status;
    o["jobNumber"] = text_or_null(e.job_number);
    o["jobName"] = text_or_null(e.job_name);
    o["files"] = e.files;
    o["destinations"] = e.destinations;
    o["verified"] = e.verified;
    o["published"] = e.published;
    o["failed"] = e.failed;
    return o;
}

// The assignments follow the field order of Counts. A counter added to the struct takes part in
// its operator== at once but reaches the interface only when a line is added here.
json::Json to_json(const Counts& c) {
    json::Json o = json::Json::object();
    o["totalFiles"] = c.total_files;
    o["photos"] = c.photos;
    o["previewsDone"] = c.previews_done;
    o["previewsFailed"] = c.previews_failed;
    o["unsupported"] = c.unsupported;
    o["uploadsDone"] = c.uploads_done;
    o["uploadsFailed"] = c.uploads_failed;
    o["paired"] = c.paired;
    o["reviewWaiting"] = c.review_waiting;
    o["planHeld"] = c.plan_held;
    o["videos"] = c.videos;
    o["videosReady"] = c.videos_ready;
    o["videosProcessing"] = c.videos_processing;
    o["videosFailed"] = c.videos_failed;
    o["videosHeld"] = c.videos_held;
    o["videoBytes"] = c.video_bytes;
    o["videoBytesSent"] = c.video_bytes_sent;
    o["cullDone"] = c.cull_done;
    o["cullWaiting"] = c.cull_waiting;
    o["cullFailed"] = c.cull_failed;
    return o;
}

json::Json to_json(const Attention& a) {
    json::Json o = json::Json::object();
    o["fileId"] = a.file_id;
    o["relPath"] = a.rel_path;
    o["stage"] = a.stage;
    o["reason"] = a.reason;
    // The optional is tested for presence, not for its value, so destination 0 goes out as 0 and
    // only a problem without a destination as null.
    o["destIdx"] = a.dest_idx ? json::Json(*a.dest_idx) : json::Json(nullptr);
    o["previewLive"] = a.preview_live;
    o["upgradeUrl"] = text_or_null(a.upgrade_url);
    return o;
}

json::Json to_json(const ReviewItem& r) {
    json::Json o = json::Json::object();
    o["fileId"] = r.file_id;
    o["name"] = r.name;
    o["previewPath"] = text_or_null(r.preview_path);
    o["basePath"] = text_or_null(r.base_path);
    o["approved"] = r.approved;
    o["rotate"] = r.rotate;
    // The field is a float, and 0.1f widened to a double would read 0.10000000149011612, so it
    // goes through json::f32.
    o["straighten"] = json::f32(r.straighten);
    return o;
}

json::Json to_json(const VideoItem& v) {
    json::Json o = json::Json::object();
    o["fileId"] = v.file_id;
    o["relPath"] = v.rel_path;
    o["status"] = v.status;
    o["bytes"] = v.bytes;
    o["sent"] = v.sent;
    return o;
}

json::Json to_json(const OriginalsProgress& p) {
    json::Json o = json::Json::object();
    o["mode"] = std::string(p.mode.text());
    o["total"] = p.total;
    o["uploaded"] = p.uploaded;
    o["pending"] = p.pending;
    o["held"] = p.held;
    o["failed"] = p.failed;
    o["message"] = text_or_null(p.message);
    return o;
}

}  // namespace vedeve::db
