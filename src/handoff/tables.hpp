// The hand-off's shared tables, created empty by setup and held in AppState for the life of the
// process: the sorter (the jobs whose background sort runs) and the selects mirror (the jobs whose
// mirror thread runs). Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "util/sync.hpp"

namespace vedeve::handoff {

// The jobs whose background sort thread is sorting their working drive: at most one such thread
// per job. The lock ("handoff sorts") is held only to add or remove one id.
class Sorter {
public:
    Sorter() = default;
    Sorter(const Sorter&) = delete;
    Sorter& operator=(const Sorter&) = delete;

    // Adds the job; true when it was not in the set yet.
    bool claim(std::string_view job_id) { return jobs_.lock()->emplace(job_id).second; }
    // Removes the job; an absent id changes nothing.
    void release(std::string_view job_id) {
        auto jobs = jobs_.lock();
        if (auto found = jobs->find(job_id); found != jobs->end()) jobs->erase(found);
    }

private:
    util::Guarded<std::set<std::string, std::less<>>> jobs_{"handoff sorts"};
};

// The jobs whose selects mirror thread is alive, each with its run-again flag: at most one such
// thread per job, and any number of requests during one pass give it one more pass. The lock
// ("handoff mirror") is held only to look at or change one entry.
class Mirror {
public:
    Mirror() = default;
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    // True when no thread runs for the job: it is entered (no pass asked for yet) and the caller
    // starts the thread. Otherwise the running thread is asked for another pass.
    bool request(std::string_view job_id) {
        auto jobs = jobs_.lock();
        if (auto found = jobs->find(job_id); found != jobs->end()) {
            found->second = true;
            return false;
        }
        jobs->emplace(std::string(job_id), false);
        return true;
    }
    // Called by the thread after each pass: true when another pass was asked for meanwhile (the
    // request is taken); otherwise the job leaves the table and the thread ends.
    bool again(std::string_view job_id) {
        ++passes_;
        auto jobs = jobs_.lock();
        auto found = jobs->find(job_id);
        if (found == jobs->end()) return false;
        if (found->second) {
            found->second = false;
            return true;
        }
        jobs->erase(found);
        return false;
    }
    // Removes the job: its thread could not start, or ended without finishing its pass.
    void drop(std::string_view job_id) {
        auto jobs = jobs_.lock();
        if (auto found = jobs->find(job_id); found != jobs->end()) jobs->erase(found);
    }
    // Whether a mirror thread runs for the job.
    bool running(std::string_view job_id) const { return jobs_.lock()->contains(job_id); }
    // The passes that this table's threads have finished, all jobs together.
    std::uint64_t passes() const { return passes_.load(); }

private:
    mutable util::Guarded<std::map<std::string, bool, std::less<>>> jobs_{"handoff mirror"};
    std::atomic<std::uint64_t> passes_{0};
};

}  // namespace vedeve::handoff
