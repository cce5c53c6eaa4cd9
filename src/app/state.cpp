/*
 * Holds both locks while copying, so neither table changes between the two reads; an id present in
 * both is listed twice.
 */
#include "app/state.hpp"

#include "pipeline/control.hpp"

namespace vedeve::app {

std::vector<std::string> open_jobs(AppState& state) {
    auto queued = state.queued.lock();
    auto active = state.active.lock();
    std::vector<std::string> ids;
    for (const auto& [id, control] : *active)
        if (control->running.load()) ids.push_back(id);
    ids.insert(ids.end(), queued->begin(), queued->end());
    return ids;
}

}  // namespace vedeve::app
