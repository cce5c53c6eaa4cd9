// A builder of culling jobs in a real job store, for the tests of the pick, the cull view, the
// judge and the hand-off: it writes jobs, files, cull_signals rows and judge columns as the
// analysis and the judge would have stored them, so no test needs an image.
//
//   testkit::CullJob job("j1");
//   job.photo("IMG_1.JPG").at(100).peak(12).facing(0).face(0.2, 10);
//   job.photo("IMG_2.JPG").at(101).peak(3).verdict(4, "portrait", {"Closed eyes"});
//   job.photo("IMG_3.JPG").pending();
//   job.write(*store);
//
// File ids are the photos' positions, from 0. A photo is analysed ("done", with a signals row of
// peak 10) unless told otherwise. One thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "db/cull_records.hpp"
#include "db/records.hpp"
#include "media/kind.hpp"

namespace vedeve::db {
class Store;
}

namespace vedeve::testkit {

// The judge columns of one file (judge_moment … judge_status). `model` defaults to the
// catalogue's judge model.
struct JudgeColumns {
    std::string moment = "portrait";
    std::optional<std::int64_t> people;
    std::int64_t keep = 7;
    std::vector<std::string> issues;
    std::optional<std::string> why;
    std::string model;
    std::string status = "done";
};

// A verdict with the keep score 7 and the moment "portrait", stored by `model` (empty: the
// catalogue's judge model) with `status` ("done" or "failed").
JudgeColumns judged_by(std::string model, std::string status = "done");

// A unit vector of `dims` values pointing `degrees` away from the first axis towards the second,
// so two photos' cosine is the cosine of their angle difference.
std::vector<float> facing_embedding(double degrees, std::size_t dims = 2);

class CullPhotoRow {
public:
    explicit CullPhotoRow(std::string rel_path);

    CullPhotoRow& at(std::int64_t captured_at);
    CullPhotoRow& peak(double value);
    CullPhotoRow& size(std::uint32_t width, std::uint32_t height);
    CullPhotoRow& portrait() { return size(4000, 6000); }
    CullPhotoRow& embedding(std::vector<float> values);
    CullPhotoRow& facing(double degrees) { return embedding(facing_embedding(degrees)); }
    CullPhotoRow& face(double area, double sharp, float blink = 0, float smile = 0);
    CullPhotoRow& faces_text(std::string raw);  // stored as it stands, even when not a face list
    CullPhotoRow& verdict(std::int64_t keep, std::string moment = "portrait", std::vector<std::string> issues = {});
    CullPhotoRow& judge(JudgeColumns columns);
    CullPhotoRow& status(std::string cull_status);
    CullPhotoRow& pending() { return status("pending"); }
    CullPhotoRow& no_signals();
    CullPhotoRow& override_state(std::string word);
    CullPhotoRow& rotate(std::int64_t stored);
    CullPhotoRow& dest_rel(std::string path);
    CullPhotoRow& kind(media::Kind k);
    // The signals row to store; none when the photo has none.
    std::optional<db::CullSignals>& signals() { return signals_; }

private:
    friend class CullJob;
    std::string rel_path_;
    std::optional<std::string> dest_rel_;
    media::Kind kind_ = media::Kind::Jpeg;
    std::string status_ = "done";
    std::optional<db::CullSignals> signals_;
    std::optional<std::string> faces_text_;
    std::optional<JudgeColumns> judge_;
    std::optional<std::string> override_;
    std::optional<std::int64_t> rotate_;
};

class CullJob {
public:
    explicit CullJob(std::string id = "job");
    const std::string& id() const { return id_; }

    // The next photo (file id = its position); the reference stays valid.
    CullPhotoRow& photo(std::string rel_path);
    CullPhotoRow& operator[](std::size_t id) { return photos_.at(id); }
    std::size_t size() const { return photos_.size(); }
    // A job whose cull flag is off: every photo stays outside the cull ("n/a").
    CullJob& cull_off() {
        cull_ = false;
        return *this;
    }
    // The job's destinations in index order, with their roles (missing roles are full).
    CullJob& destinations(std::vector<std::string> paths, std::vector<db::DestinationRole> roles = {}) {
        destinations_ = std::move(paths);
        roles_ = std::move(roles);
        return *this;
    }
    CullJob& select_first() {
        select_first_ = true;
        return *this;
    }

    // Creates the job with its files and stores every photo's status, signals, judge columns,
    // override and rotation. Throws on a store error.
    void write(db::Store& store) const;
    // Stores one photo's values again (after changing it), as the analysis or judge would.
    void rewrite(db::Store& store, std::size_t id) const;

private:
    std::string id_;
    bool cull_ = true;
    bool select_first_ = false;
    std::vector<std::string> destinations_;
    std::vector<db::DestinationRole> roles_;
    std::deque<CullPhotoRow> photos_;
};

}  // namespace vedeve::testkit
