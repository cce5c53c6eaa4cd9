// Shared pieces of the cull command tests: a culled job on a real store with its working drive in
// a temporary folder (the hand-off tests' job), an AppState built around it, and the dispatcher
// that the interface's calls reach. The cull engine's clock counts its calls: a pick asks it once,
// so the count says how often the job was picked afresh.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "fakes/app_fakes.hpp"
#include "handoff/handoff_test_support.hpp"
#include "handoff/tables.hpp"
#include "util/runtime.hpp"

namespace vedeve::cullcmdtest {

namespace fs = std::filesystem;
using json::Json;
using media::Kind;

struct CullWorld : handofftest::HandoffJob {
    testkit::TestApp t;
    std::shared_ptr<std::atomic<int>> picks = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<app::AppState> state;
    std::unique_ptr<app::Dispatcher> d;

    CullWorld() {
        handofftest::hook_calls();
        engine = cull::Cull::create(manager, {}, [picks = picks] {
            ++*picks;
            return util::Clock::now();
        });
        env.cull = engine;
        auto s = std::make_shared<app::AppState>();
        s->store = store;
        s->previews = env.previews;
        s->cull = engine;
        s->mirror = std::make_shared<handoff::Mirror>();
        s->sorter = std::make_shared<handoff::Sorter>();
        state = t.manage(s);
        d = std::make_unique<app::Dispatcher>(t.app, app::command_table());
    }

    app::Answer call(const std::string& name, Json args) { return d->call(name, std::move(args)); }

    // The photo `id` of a cull view answer.
    static Json photo_of(const Json& view, std::int64_t id) {
        for (const auto& p : view.at("photos"))
            if (p.at("id") == id) return p;
        return Json();
    }

    std::optional<std::string> override_of(std::int64_t id) {
        return value<std::optional<std::string>>("SELECT cull_override FROM files WHERE job_id = 'job' AND id = " +
                                                 std::to_string(id));
    }
};

// Records the threads started through `util::spawn_thread` by label. Threads named in `held` do
// not start until `release_held` (their bodies wait in line); the others start at once.
class ThreadLog {
public:
    explicit ThreadLog(std::vector<std::string> held = {})
        : held_(std::move(held)),
          previous_(util::set_thread_starter([this](const std::string& label, std::function<void()> run) {
              std::lock_guard lock(m_);
              started_.push_back(label);
              if (std::find(held_.begin(), held_.end(), label) != held_.end()) {
                  waiting_.push_back(std::move(run));
                  return;
              }
              std::thread(std::move(run)).detach();
          })) {}
    ~ThreadLog() {
        release_held();
        util::set_thread_starter(std::move(previous_));
    }
    ThreadLog(const ThreadLog&) = delete;
    ThreadLog& operator=(const ThreadLog&) = delete;

    int count(const std::string& label) {
        std::lock_guard lock(m_);
        return static_cast<int>(std::count(started_.begin(), started_.end(), label));
    }
    void release_held() {
        std::vector<std::function<void()>> runs;
        {
            std::lock_guard lock(m_);
            runs.swap(waiting_);
        }
        for (auto& run : runs) std::thread(std::move(run)).detach();
    }

private:
    std::mutex m_;
    std::vector<std::string> held_;
    std::vector<std::string> started_;
    std::vector<std::function<void()>> waiting_;
    util::ThreadStarter previous_;
};

// Polls `done` every 10 ms for up to 10 s.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace vedeve::cullcmdtest
