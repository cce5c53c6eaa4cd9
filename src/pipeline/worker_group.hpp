// A set of running workers of a job pass, each on a thread of its own, whose ends are taken one at
// a time in the order they happen. A worker that throws ends as "Worker crashed: {what}"; one
// whose thread could not start ends at once with that error. Owned by the pass's thread; workers
// hold their own shared state, so a group may be left with workers still running (they end at
// their next check of the stopped job).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::pipeline {

class WorkerGroup {
public:
    WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    void spawn(std::string name, std::function<Result<void>()> body);
    // The next worker's end, waiting for it; nothing once every worker's end was taken.
    std::optional<Result<void>> next();
    bool empty() const { return pending_ == 0; }

private:
    std::shared_ptr<util::ClosableQueue<Result<void>>> ends_;
    std::size_t pending_ = 0;
};

}  // namespace vedeve::pipeline
