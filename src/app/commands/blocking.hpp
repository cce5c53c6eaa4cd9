// The blocking part of a command body: run on the blocking pool and waited for, with a crash of
// the task (an exception out of the body) answered in the command's own words. Safe from any
// thread but the blocking pool's own.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace vedeve::app::commands {

// Runs `body` (returning Result<T>) on the blocking pool and waits for it. An exception answers
// "{crashed}: {what}"; the body's own errors come back unchanged.
template <class T, class F>
Result<T> blocking_or(const std::string& crashed, F body) {
    auto caught = [crashed, body = std::move(body)]() -> Result<T> {
        try {
            return body();
        } catch (const std::exception& e) {
            return fail(crashed + ": " + e.what());
        } catch (...) {
            return fail(crashed + ": unknown failure");
        }
    };
    return util::spawn_blocking(crashed, std::move(caught)).get();
}

}  // namespace vedeve::app::commands
