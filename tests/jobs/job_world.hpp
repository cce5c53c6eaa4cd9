// An application core for the job-orchestration tests: a real "vedeve.db", an in-memory vault,
// a recording emitter, real source and destination folders, and stored jobs over them. A source
// file may be a named pipe, which holds its job's copy (and so its runner) until it is released.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "db/store.hpp"
#include "fakes/app_fakes.hpp"
#include "folio/doded.hpp"
#include "media/kind.hpp"
#include "pipeline/pass_workers.hpp"
#include "platform/credentials.hpp"
#include "support/testkit.hpp"
#include "util/ids.hpp"

namespace vedeve::jobs::testing {

namespace fs = std::filesystem;

// Waits (up to 10 s) until `done` holds.
template <class F>
bool eventually(F done) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// A named pipe in place of a source file: a copy that opens it waits until release().
class HeldFile {
public:
    explicit HeldFile(fs::path path) : path_(std::move(path)) {
        fs::create_directories(path_.parent_path());
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Lets every reader of the pipe go (they read `bytes`, then the end), and puts a plain file
    // with those bytes in its place for any later reader.
    void release(const std::string& bytes = "held") {
        if (released_) return;
        released_ = true;
        const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
        const fs::path plain = path_.string() + ".plain";
        testkit::write_file(plain, bytes);
        fs::rename(plain, path_);
        if (fd >= 0) {
            (void)!::write(fd, bytes.data(), bytes.size());
            ::close(fd);
        }
    }

private:
    fs::path path_;
    bool released_ = false;
};

// How a test job is stored besides its source files.
struct JobSpec {
    int destinations = 1;
    std::string status = "running";
    std::vector<std::string> held;  // relative paths of named pipes already made with HeldFile
    bool gallery = false;
    std::vector<std::string> more;  // destination texts after the drive folders (cloud targets)

    JobSpec& dests(int n) { return destinations = n, *this; }
    JobSpec& stored(std::string s) { return status = std::move(s), *this; }
    JobSpec& holding(std::string rel) { return held.push_back(std::move(rel)), *this; }
    JobSpec& with_gallery() { return gallery = true, *this; }
    JobSpec& then(std::string destination) { return more.push_back(std::move(destination)), *this; }
};

struct World {
    testkit::TempDir dir;
    testkit::TestApp t;
    std::shared_ptr<app::AppState> state;

    World() {
        auto s = std::make_shared<app::AppState>();
        auto opened = db::Store::open((dir / "vedeve.db").string());
        if (!opened) throw std::runtime_error(opened.error().display());
        s->store = *opened;
        s->previews = dir / "previews";
        s->vault = std::make_shared<platform::MemoryVault>();
        s->folio = std::make_shared<folio::Doded>();
        s->video_followers = std::make_shared<pipeline::Followers>();
        state = t.manage(s);
    }

    db::Store& store() { return *state->store; }

    // Writes the files below `source` (relative path → bytes), makes fresh destination folders
    // and stores a job over them; returns its id.
    std::string add_job(const fs::path& source, const std::vector<std::pair<std::string, std::string>>& files,
                        const JobSpec& spec = {}) {
        db::NewJob job;
        job.id = util::new_uuid_hex();
        job.source = source.string();
        job.source_label = source.filename().string();
        job.folder_name = "Shoot " + job.id.substr(0, 6);
        job.preview_long_edge = 2048;
        job.preview_quality = 85;
        for (int i = 0; i < spec.destinations; ++i) {
            const auto d = dir / ("drive-" + job.id.substr(0, 8) + "-" + std::to_string(i));
            fs::create_directories(d);
            job.destinations.push_back(d.string());
        }
        job.destinations.insert(job.destinations.end(), spec.more.begin(), spec.more.end());
        if (spec.gallery) job.gallery = std::pair<std::string, std::string>("g1", "Wedding");
        fs::create_directories(source);
        std::vector<db::NewFile> rows;
        auto add_row = [&](const std::string& rel, std::size_t size) {
            db::NewFile f;
            f.rel_path = rel;
            f.size = size;
            f.kind = media::classify(rel);
            rows.push_back(f);
        };
        for (const auto& rel : spec.held) add_row(rel, 4);
        for (const auto& [rel, bytes] : files) {
            testkit::write_file(source / rel, bytes);
            add_row(rel, bytes.size());
        }
        auto created = store().create_job(job, rows);
        if (!created) throw std::runtime_error(created.error().display());
        if (auto set = store().set_job_status(job.id, spec.status); !set) throw std::runtime_error(set.error().display());
        return job.id;
    }

    std::string status(const std::string& id) {
        auto row = store().job(id);
        return row ? row->status : row.error().display();
    }

    std::vector<testkit::EmittedEvent> events(const std::string& name, const std::string& job_id) const {
        std::vector<testkit::EmittedEvent> out;
        for (auto& e : t.emitter->events())
            if (e.name == name && e.payload.value("jobId", "") == job_id) out.push_back(e);
        return out;
    }

    // The job's last "job-progress" says it has ended.
    bool ended(const std::string& id) const {
        auto progress = events("job-progress", id);
        return !progress.empty() && !progress.back().payload.value("running", true);
    }
};

}  // namespace vedeve::jobs::testing
