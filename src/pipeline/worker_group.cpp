#include "pipeline/worker_group.hpp"

#include "util/runtime.hpp"

namespace vedeve::pipeline {

WorkerGroup::WorkerGroup() : ends_(std::make_shared<util::ClosableQueue<Result<void>>>()) {}

void WorkerGroup::spawn(std::string name, std::function<Result<void>()> body) {
    ++pending_;
    auto started = util::spawn_thread(std::move(name), [ends = ends_, body = std::move(body)] {
        ends->push(util::guard_crash("Worker", body));
    });
    // A worker that never started ends at once, with the reason, like one that failed.
    if (!started) ends_->push(std::move(started));
}

std::optional<Result<void>> WorkerGroup::next() {
    if (pending_ == 0) return std::nullopt;
    --pending_;
    return ends_->pop();
}

}  // namespace vedeve::pipeline
