/*
 * Refuses or carries out the eject of a drive. Both functions first reduce a path to its volume
 * root, so any folder on a card stands for the whole card. The eject then asks for a plan of
 * partitions and disk, unmounts the partitions in order and powers the disk off last. The job
 * check isn't made inside eject_volume, so a caller has to run it beforehand.
 */
#include "eject/eject.hpp"

#include "app/state.hpp"
#include "db/store.hpp"
#include "eject/imp.hpp"
#include "jobs/active.hpp"
#include "scan/drive_info.hpp"

namespace vedeve::eject {

namespace fs = std::filesystem;

Result<void> no_job_using(app::AppState& state, const std::string& path, const std::vector<fs::path>& roots) {
    const auto root = imp::volume_root(path, roots);
    for (const auto& id : jobs::running_jobs(state)) {
        const auto job = TRY(state.store->job(id));
        const auto destinations = TRY(state.store->destinations(id));
        if (imp::volume_root(job.source, roots) == root) return fail(kJobUsingDrive);
        for (const auto& destination : destinations)
            if (imp::volume_root(destination, roots) == root) return fail(kJobUsingDrive);
    }
    return {};
}

namespace {

// The search is case-sensitive and looks only for these fragments; other output gets the general
// refusal sentence.
bool mentions_busy(const std::string& output) {
    return output.find("in use") != std::string::npos || output.find("dissent") != std::string::npos ||
           output.find("busy") != std::string::npos;
}

}  // namespace

Result<void> eject_volume(const std::string& path, const std::vector<fs::path>& roots, const platform::Volumes& volumes,
                          platform::EjectTool& tool) {
    std::string name = path;
    // Messages name the drive by its label, or by the given path when no label is known.
    if (auto info = scan::drive_info(path, roots, volumes); info && info->label) name = *info->label;
    const auto root = imp::volume_root(path, roots);
    const auto plan = imp::eject_plan(root, roots, volumes);
    if (!plan) return fail(name + " can't be ejected from here.");
    for (const auto& partition : plan->partitions) {
        auto unmounted = tool.unmount(partition);
        if (unmounted) continue;
        const auto& why = unmounted.error();
        // When the tool never started, its text is the reason itself and is shown. Otherwise the
        // text is only searched for signs of a busy drive.
        if (!why.started) return fail("Couldn't eject " + name + ": " + why.text);
        if (mentions_busy(why.text))
            return fail("Couldn't eject " + name + ": a program is still using it. Close it and try again.");
        return fail("Couldn't eject " + name + ": the system refused to eject it.");
    }
    (void)tool.power_off(plan->disk);
    return {};
}

}  // namespace vedeve::eject
