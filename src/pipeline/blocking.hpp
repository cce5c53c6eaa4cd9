// Runs one file's work on the blocking pool and waits for it, keeping the task's crash apart from
// the work's own failure: a crash ends a worker, a failure is stored with the file.
#pragma once

#include <string>
#include <utility>

#include "error/error.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace vedeve::pipeline {

// The outer error is "{label} crashed: {what}"; the inner result is what `body` returned.
template <class T, class F>
Result<Result<T>> run_blocking(std::string label, F body) {
    return util::spawn_blocking(std::move(label), [body = std::move(body)]() mutable {
               return Result<Result<T>>(body());
           })
        .get();
}

}  // namespace vedeve::pipeline
