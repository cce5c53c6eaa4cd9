// The parallel loop of facts gathering: plain worker threads, started and joined per call, take
// the next item from a shared atomic counter, test for cancellation before each item and report
// progress about 100 times per stage. Results come back in item order; a cancelled call returns
// the error "cancelled" and no partial result. The callbacks must be safe from several threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "error/error.hpp"
#include "facts/progress.hpp"
#include "util/result.hpp"
#include "util/named_thread.hpp"
#include "util/sync.hpp"

namespace vedeve::filter {

inline constexpr const char* kCancelled = "cancelled";

template <class T>
Result<std::vector<T>> par_map(std::size_t total, std::size_t max_workers, const std::string& stage,
                               const ProgressFn& progress, const CancelFn& cancelled,
                               const std::function<T(std::size_t)>& compute) {
    progress(Progress{stage, 0, total});
    std::size_t workers = std::max<std::size_t>(1, std::min(max_workers, total));
    std::size_t step = total / 100 == 0 ? 1 : total / 100;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    util::Guarded<std::vector<std::optional<T>>> slots("results", total);
    util::Guarded<std::exception_ptr> crash("results");

    auto work = [&] {
        try {
            while (true) {
                std::size_t i = next.fetch_add(1);
                if (i >= total || cancelled()) return;
                T value = compute(i);
                {
                    auto s = slots.lock();
                    (*s)[i] = std::move(value);
                }
                std::size_t d = done.fetch_add(1) + 1;
                if (d == total || d % step == 0) progress(Progress{stage, d, total});
            }
        } catch (...) {
            auto c = crash.lock();
            if (!*c) *c = std::current_exception();
            next.store(total);  // the other workers stop at their next item
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(workers);
    try {
        for (std::size_t w = 0; w < workers; ++w) {
            threads.emplace_back(work);
            util::name_thread(threads.back(), "facts-worker");
        }
    } catch (...) {
        // No thread may be left unjoined: stop the started ones before passing the failure on.
        next.store(total);
        for (auto& t : threads) t.join();
        throw;
    }
    for (auto& t : threads) t.join();

    if (auto c = crash.lock(); *c) std::rethrow_exception(*c);
    if (cancelled()) return fail(kCancelled);
    auto s = slots.lock();
    std::vector<T> out;
    out.reserve(total);
    for (auto& v : *s) out.push_back(std::move(*v));
    return out;
}

}  // namespace vedeve::filter
