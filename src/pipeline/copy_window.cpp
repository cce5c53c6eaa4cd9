/*
 * The worker alone touches the counters while pool threads just push results to a queue; a copy
 * holds its place until `take` collects it, even if it ended earlier.
 */
#include "pipeline/copy_window.hpp"

#include <utility>

#include "util/runtime.hpp"

namespace vedeve::pipeline {

CopyWindow::CopyWindow(std::size_t max_files, std::uint64_t max_bytes)
    : max_files_(max_files), max_bytes_(max_bytes), ended_(std::make_shared<util::ClosableQueue<Ended>>()) {}

CopyWindow::~CopyWindow() {
    while (busy()) (void)take();
}

bool CopyWindow::admits(std::uint64_t size) const {
    if (files_ == 0) return true;
    // Testing `size` first keeps the subtraction from wrapping: with a limit of 8 and 6 in flight,
    // 2 fits and 3 doesn't.
    return files_ < max_files_ && size <= max_bytes_ && bytes_ <= max_bytes_ - size;
}

void CopyWindow::start(std::uint64_t size, std::function<Result<void>()> copy) {
    ++files_;
    bytes_ += size;
    // The task shares the queue, as its push may still be returning when the window is gone.
    util::blocking_pool().post([ended = ended_, size, copy = std::move(copy)] {
        ended->push(Ended{size, util::guard_crash("Worker", copy)});
    });
}

Result<void> CopyWindow::take() {
    auto ended = ended_->pop();  // never empty: the queue is not closed and a copy is in flight
    --files_;
    bytes_ -= ended->size;
    return std::move(ended->result);
}

}  // namespace vedeve::pipeline
