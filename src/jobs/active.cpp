/*
 * Answers which jobs are running and whether a source collides with one of theirs. `source_free`
 * takes the ids from `running_jobs`, reads each job's source from the store and compares the two
 * with `paths_overlap`. The results are copies taken under the table's lock, so a job may end
 * before the caller acts on them.
 */
#include "jobs/active.hpp"

#include <algorithm>

#include "app/state.hpp"
#include "db/store.hpp"
#include "pipeline/control.hpp"

namespace vedeve::jobs {

namespace {

// A path's components; an absolute path starts with the root "/" as its own component.
std::vector<std::string_view> components(std::string_view path) {
    // The parts are views into `path`, which must outlive them. "/Volumes//CARD 2/" gives "/",
    // "Volumes" and "CARD 2".
    std::vector<std::string_view> parts;
    if (path.starts_with('/')) parts.push_back("/");
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

bool starts_with(const std::vector<std::string_view>& path, const std::vector<std::string_view>& prefix) {
    // The size test comes first because `std::equal` would otherwise read past the end of a
    // shorter `path`.
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

}  // namespace

bool paths_overlap(std::string_view a, std::string_view b) {
    const auto ca = components(a);
    const auto cb = components(b);
    return starts_with(ca, cb) || starts_with(cb, ca);
}

bool job_running(app::AppState& state) {
    auto table = state.active.lock();
    return std::any_of(table->begin(), table->end(), [](const auto& entry) { return entry.second->running.load(); });
}

std::vector<std::string> running_jobs(app::AppState& state) {
    auto table = state.active.lock();
    std::vector<std::string> ids;
    for (const auto& [id, control] : *table)
        if (control->running.load()) ids.push_back(id);
    return ids;
}

std::shared_ptr<pipeline::Control> active_control(app::AppState& state, std::string_view job_id) {
    auto table = state.active.lock();
    auto it = table->find(std::string(job_id));
    // The shared pointer keeps the control alive even if its entry is pruned after the lock is
    // released.
    return it == table->end() ? nullptr : it->second;
}

Result<void> source_free(app::AppState& state, std::string_view source) {
    // Loops over copied ids, so the table's lock is not held during the store reads.
    for (const auto& id : running_jobs(state)) {
        const auto job = TRY(state.store->job(id));
        if (paths_overlap(source, job.source)) return fail(kBusySource);
    }
    return {};
}

}  // namespace vedeve::jobs
