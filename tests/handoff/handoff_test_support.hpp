// Shared pieces of the hand-off tests: a culled job on a real store whose working drive is a
// temporary folder, with the cull engine and the Env that the sort and the status take.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cull/engine.hpp"
#include "cull/view.hpp"
#include "db/db_test_support.hpp"
#include "models/manager.hpp"
#include "pipeline/env.hpp"
#include "pipeline/paths.hpp"
#include "handoff/sync.hpp"
#include "support/cull_rows.hpp"
#include "xmp/xmp_test_support.hpp"

namespace vedeve::handofftest {

namespace fs = std::filesystem;

struct HandoffJob : testdb::Fixture {
    testkit::CullJob rows{"job"};
    fs::path drive = dir / "drive";
    std::shared_ptr<models::Manager> manager = models::Manager::create(dir / "models");
    std::shared_ptr<cull::Cull> engine = cull::Cull::create(manager, {});
    pipeline::Env env;

    HandoffJob() {
        fs::create_directories(drive);
        env.store = store;
        env.previews = dir / "previews";
        env.cull = engine;
        rows.destinations({drive.string()});
    }

    // A photo of the job with the user's state word ("keeper", "look", …) as its decision.
    testkit::CullPhotoRow& photo(const std::string& rel, media::Kind kind, const std::string& state = "keeper") {
        return rows.photo(rel).kind(kind).override_state(state);
    }

    // Stores the job as finished with every copy verified; destinations default to the drive.
    void write() {
        rows.write(*store);
        exec("UPDATE jobs SET status = 'complete'");
        exec("UPDATE copies SET status = 'verified'");
    }

    db::JobRow job() { return *store->job("job"); }
    std::vector<std::string> destinations() { return *store->destinations("job"); }
    std::vector<db::FileRow> files() { return *store->files("job"); }

    fs::path path(const std::string& rel, media::Kind kind, std::optional<std::string> place = std::nullopt) {
        return *pipeline::placed_path(drive.string(), job(), rel, kind, place);
    }

    // Puts a file on the drive where its place says.
    fs::path put(const std::string& rel, media::Kind kind, std::optional<std::string> place = std::nullopt,
                 const std::string& bytes = "photo") {
        const auto p = path(rel, kind, std::move(place));
        fs::create_directories(p.parent_path());
        testkit::write_file(p, bytes);
        return p;
    }

    std::vector<std::string> folder_names(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::optional<std::string> place(std::int64_t id) {
        return value<std::optional<std::string>>("SELECT cull_place FROM files WHERE job_id = 'job' AND id = " +
                                                 std::to_string(id));
    }
};

// The XXH3-128 digest of a file as `xxhsum -H2` (an outside tool) gives it.
inline std::string xxh128(const fs::path& p) {
    const auto line = testkit::run_capture("xxhsum -H2 '" + p.string() + "' 2>/dev/null");
    return line.substr(0, line.find(' '));
}

// The selects-sync hook of this test program (the slot is set once per process): its calls per
// job, the jobs in call order and the name of the thread that made the last one. A sort of
// `crash_job` throws in the hook, for the commands' crash texts.
struct HookCalls {
    std::mutex m;
    std::map<std::string, int> calls;
    std::vector<std::string> order;
    std::string last_thread;
    std::string crash_job;
};

inline HookCalls& hook_calls() {
    static HookCalls* calls = [] {
        auto* c = new HookCalls;
        handoff::set_selects_sync([c](db::Store&, const db::JobRow& job) {
            auto name = testkit::read_file("/proc/thread-self/comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            std::lock_guard lock(c->m);
            ++c->calls[job.id];
            c->order.push_back(job.id);
            c->last_thread = name;
            if (job.id == c->crash_job) throw std::runtime_error("boom");
        });
        return c;
    }();
    return *calls;
}

inline int hook_count(const std::string& job_id = "job") {
    auto& h = hook_calls();
    std::lock_guard lock(h.m);
    return h.calls[job_id];
}

}  // namespace vedeve::handofftest
