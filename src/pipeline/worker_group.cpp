#include "pipeline/worker_group.hpp"

#include <pthread.h>

#include <thread>

#include "util/runtime.hpp"

namespace vedeve::pipeline {

WorkerGroup::WorkerGroup() : ends_(std::make_shared<util::ClosableQueue<Result<void>>>()) {}

void WorkerGroup::spawn(std::string name, std::function<Result<void>()> body) {
    ++pending_;
    std::thread([ends = ends_, name = std::move(name), body = std::move(body)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        ends->push(util::guard_crash("Worker", body));
    }).detach();
}

std::optional<Result<void>> WorkerGroup::next() {
    if (pending_ == 0) return std::nullopt;
    --pending_;
    return ends_->pop();
}

}  // namespace vedeve::pipeline
