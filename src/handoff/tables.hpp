// The hand-off's shared tables, created empty by setup and held in AppState for the life of the
// process: the sorter (the jobs whose background sort runs) and the selects mirror (the jobs whose
// mirror thread runs). Thread-safe.
#pragma once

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

class Mirror {
public:
    Mirror() = default;
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;
};

}  // namespace vedeve::handoff
