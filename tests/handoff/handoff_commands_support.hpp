// The originals spawner of the hand-off commands replaced by a recorder for one test: every job
// it is handed, in order. The real spawner is back once the recorder goes.
#pragma once

#include <mutex>
#include <vector>

#include "app/commands/originals_step.hpp"
#include "db/records.hpp"

namespace vedeve::handofftest {

class SpawnRecorder {
public:
    SpawnRecorder() {
        app::commands::set_originals_spawn([this](app::AppState&, const db::JobRow& job) {
            std::lock_guard lock(m_);
            jobs_.push_back(job);
        });
    }
    ~SpawnRecorder() { app::commands::set_originals_spawn(nullptr); }
    SpawnRecorder(const SpawnRecorder&) = delete;
    SpawnRecorder& operator=(const SpawnRecorder&) = delete;

    std::vector<db::JobRow> calls() const {
        std::lock_guard lock(m_);
        return jobs_;
    }

private:
    mutable std::mutex m_;
    std::vector<db::JobRow> jobs_;
};

}  // namespace vedeve::handofftest
