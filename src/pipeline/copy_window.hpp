// The files one local copy worker is staging at once on its destination (read from the card,
// hashed and written to a temporary file; their flushes come later, in groups: see CopyCommit).
// Small files side by side keep the card and the drive busy between one file's open and the
// next. A file that would take the bytes in flight past the limit waits until the files before it
// have been staged, and an empty window always takes a file, so a large file streams alone.
// Owned and used by one worker thread; the staging runs on the blocking pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "error/error.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::pipeline {

class CopyWindow {
public:
    CopyWindow(std::size_t max_files, std::uint64_t max_bytes);
    // Waits for every copy still in flight: a copy never outlives the worker that started it.
    ~CopyWindow();
    CopyWindow(const CopyWindow&) = delete;
    CopyWindow& operator=(const CopyWindow&) = delete;

    // Whether a file of `size` bytes may start now.
    bool admits(std::uint64_t size) const;
    // Starts `copy` on the blocking pool. A copy that throws ends as "Worker crashed: {}".
    void start(std::uint64_t size, std::function<Result<void>()> copy);
    // Waits for the next copy to end (in the order they end) and gives its result. Only while busy.
    Result<void> take();
    bool busy() const { return files_ > 0; }

private:
    struct Ended {
        std::uint64_t size;
        Result<void> result;
    };
    std::size_t max_files_;
    std::uint64_t max_bytes_;
    std::size_t files_ = 0;
    std::uint64_t bytes_ = 0;
    std::shared_ptr<util::ClosableQueue<Ended>> ended_;
};

}  // namespace vedeve::pipeline
