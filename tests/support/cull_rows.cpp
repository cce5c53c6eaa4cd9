/*
 * Collects the wanted state of a job and its photos in memory, then puts it into a job store. The
 * CullPhotoRow setters only change members and return the row for chaining; nothing reaches the
 * store before CullJob::write, which creates the job with its files and then calls rewrite for
 * each photo. rewrite stores signals through the store's own call and the other columns through
 * direct SQL, taking a photo's position in the job as its file id. Store errors become exceptions
 * through check.
 */
#include "support/cull_rows.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "db/store.hpp"
#include "models/catalogue.hpp"
#include "util/json.hpp"

namespace vedeve::testkit {
namespace {

// Throws when a store result holds an error, with `what` naming the step, so a failed step stops
// the write instead of passing unnoticed.
template <class R>
void check(const R& r, const std::string& what) {
    if (!r) throw std::runtime_error(what + ": " + r.error().display());
}

}  // namespace

JudgeColumns judged_by(std::string model, std::string status) {
    JudgeColumns j;
    j.model = std::move(model);
    j.status = std::move(status);
    return j;
}

std::vector<float> facing_embedding(double degrees, std::size_t dims) {
    // At least two values, because the sine goes into v[1] even when dims is 0 or 1. For 60
    // degrees and dims 3 the result is about (0.5, 0.87, 0).
    std::vector<float> v(std::max<std::size_t>(dims, 2), 0.0f);
    const double radians = degrees * std::numbers::pi / 180;
    v[0] = static_cast<float>(std::cos(radians));
    v[1] = static_cast<float>(std::sin(radians));
    return v;
}

CullPhotoRow::CullPhotoRow(std::string rel_path) : rel_path_(std::move(rel_path)) {
    db::CullSignals s;
    s.peak = 10;
    s.sharp = 10;
    signals_ = std::move(s);
}

// Like the other setters that go through signals_.value(), this throws std::bad_optional_access
// once no_signals() has emptied the signals.
CullPhotoRow& CullPhotoRow::at(std::int64_t captured_at) {
    signals_.value().captured_at = captured_at;
    return *this;
}
CullPhotoRow& CullPhotoRow::peak(double value) {
    signals_.value().peak = value;
    return *this;
}
CullPhotoRow& CullPhotoRow::size(std::uint32_t width, std::uint32_t height) {
    signals_.value().width = width;
    signals_.value().height = height;
    return *this;
}
CullPhotoRow& CullPhotoRow::embedding(std::vector<float> values) {
    signals_.value().embedding = std::move(values);
    return *this;
}
// The first call creates the list and later calls append, so a photo without a call has no list at
// all rather than an empty one. The box is the same for each face.
CullPhotoRow& CullPhotoRow::face(double area, double sharp, float blink, float smile) {
    auto& faces = signals_.value().faces;
    if (!faces) faces.emplace();
    faces->push_back({{0.1, 0.1, 0.2, 0.2}, area, sharp, blink, smile});
    return *this;
}
CullPhotoRow& CullPhotoRow::faces_text(std::string raw) {
    faces_text_ = std::move(raw);
    return *this;
}
// Starts from fresh JudgeColumns, so it replaces whatever an earlier verdict() or judge() set, and
// leaves people and why unset.
CullPhotoRow& CullPhotoRow::verdict(std::int64_t keep, std::string moment, std::vector<std::string> issues) {
    JudgeColumns j;
    j.keep = keep;
    j.moment = std::move(moment);
    j.issues = std::move(issues);
    return judge(std::move(j));
}
CullPhotoRow& CullPhotoRow::judge(JudgeColumns columns) {
    if (columns.model.empty()) columns.model = models::GEMMA.id;
    judge_ = std::move(columns);
    return *this;
}
CullPhotoRow& CullPhotoRow::status(std::string cull_status) {
    status_ = std::move(cull_status);
    return *this;
}
CullPhotoRow& CullPhotoRow::no_signals() {
    signals_.reset();
    return *this;
}
CullPhotoRow& CullPhotoRow::override_state(std::string word) {
    override_ = std::move(word);
    return *this;
}
CullPhotoRow& CullPhotoRow::rotate(std::int64_t stored) {
    rotate_ = stored;
    return *this;
}
CullPhotoRow& CullPhotoRow::dest_rel(std::string path) {
    dest_rel_ = std::move(path);
    return *this;
}
CullPhotoRow& CullPhotoRow::kind(media::Kind k) {
    kind_ = k;
    return *this;
}

CullJob::CullJob(std::string id) : id_(std::move(id)) {}

CullPhotoRow& CullJob::photo(std::string rel_path) { return photos_.emplace_back(std::move(rel_path)); }

void CullJob::write(db::Store& store) const {
    db::NewJob j;
    j.id = id_;
    j.source = "/media/card/" + id_;
    j.folder_name = "Cull " + id_;
    j.cull = cull_;
    j.select_first = select_first_;
    j.destinations = destinations_;
    j.roles = roles_;
    std::vector<db::NewFile> files;
    for (const auto& p : photos_) files.push_back({p.rel_path_, p.dest_rel_, 1, p.kind_, {}, false});
    check(store.create_job(j, files), "create_job");
    // The file rows must exist by now, since rewrite updates them by job id and position.
    for (std::size_t i = 0; i < photos_.size(); ++i) rewrite(store, i);
}

// Missing signals delete the stored row, and the override is written even when unset, but absent
// judge columns or rotation leave the stored values alone. An id past the last photo throws
// std::out_of_range.
void CullJob::rewrite(db::Store& store, std::size_t id) const {
    const auto& p = photos_.at(id);
    const auto file = static_cast<std::int64_t>(id);
    if (p.signals_) check(store.set_cull_signals(id_, file, *p.signals_), "set_cull_signals");
    auto c = store.lock();
    if (cull_) check(c->execute("UPDATE files SET cull_status = ?3 WHERE job_id = ?1 AND id = ?2", id_, file, p.status_),
                     "cull_status");
    if (!p.signals_) check(c->execute("DELETE FROM cull_signals WHERE job_id = ?1 AND file_id = ?2", id_, file), "signals");
    // Comes after set_cull_signals so that the raw text replaces the faces stored there. It needs
    // a signals row: after no_signals() the update matches nothing.
    if (p.faces_text_)
        check(c->execute("UPDATE cull_signals SET faces = ?3 WHERE job_id = ?1 AND file_id = ?2", id_, file,
                         *p.faces_text_),
              "faces");
    if (p.judge_) {
        const auto& v = *p.judge_;
        check(c->execute("UPDATE files SET judge_moment = ?3, judge_people = ?4, judge_keep = ?5, judge_issues = ?6, "
                         "judge_why = ?7, judge_model = ?8, judge_status = ?9 WHERE job_id = ?1 AND id = ?2",
                         id_, file, v.moment, v.people, v.keep, json::write(json::Json(v.issues)), v.why, v.model,
                         v.status),
              "judge columns");
    }
    check(c->execute("UPDATE files SET cull_override = ?3 WHERE job_id = ?1 AND id = ?2", id_, file, p.override_),
          "cull_override");
    if (p.rotate_)
        check(c->execute("UPDATE files SET rotate = ?3 WHERE job_id = ?1 AND id = ?2", id_, file, *p.rotate_), "rotate");
}

}  // namespace vedeve::testkit
