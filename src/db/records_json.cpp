#include "db/records_json.hpp"

namespace vedeve::db {
namespace {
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

}  // namespace vedeve::db
