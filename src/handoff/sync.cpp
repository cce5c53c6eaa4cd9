#include "handoff/sync.hpp"

#include <cerrno>

#include "copy/copy.hpp"
#include "cull/engine.hpp"
#include "cull/view.hpp"
#include "db/store.hpp"
#include "handoff/sidecars.hpp"
#include "pipeline/paths.hpp"
#include "platform/cache_write.hpp"
#include "platform/held_folder.hpp"
#include "util/text.hpp"

namespace vedeve::handoff {
namespace {

namespace fs = std::filesystem;

void call_selects_sync(db::Store& store, const db::JobRow& job) {
    if (const auto* hook = SELECTS_SYNC.load(std::memory_order_acquire)) (*hook)(store, job);
}

bool inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return p != path.end();
}

std::string name_of(const fs::path& path) {
    return util::lossy_utf8(path.has_filename() ? path.filename().native() : path.native());
}

bool any_sidecar_at(const fs::path& photo, platform::Fs& fs) {
    return fs.stat(sidecar_path(photo, fs), false).has_value();
}

// The folder of `path` below `root`, held open without passing through a link.
Result<platform::HeldFolder> folder_below(platform::Fs& fs, const fs::path& root, const fs::path& path,
                                          platform::MissingFolders missing) {
    const fs::path rel = path.parent_path().lexically_normal().lexically_relative(root.lexically_normal());
    if (rel.empty() || *rel.begin() == "..") return fail(copy::kUnsafeTargetPath);
    return TRY(platform::open_folder_beneath(fs, root, rel, missing)).folder;
}

// The refusal of hand-off folders that are links (or lie below one): a move through one would take
// the photos off the working drive.
std::optional<std::string> linked_handoff_folder(const std::string& root, const db::JobRow& job, platform::Fs& fs) {
    for (const char* folder : {"Selects", "Others"}) {
        auto path = pipeline::handoff_folder(root, job, folder);
        if (!path) continue;
        if (auto link = platform::first_link(fs, root, path->lexically_relative(fs::path(root).lexically_normal())))
            return platform::link_refusal(*link);
    }
    return std::nullopt;
}

}  // namespace

void set_selects_sync(SelectsSyncHook hook) {
    // Once installed, it lives for the rest of the process: the slot is read without a lock.
    auto* fresh = new SelectsSyncHook(std::move(hook));
    const SelectsSyncHook* empty = nullptr;
    if (!SELECTS_SYNC.compare_exchange_strong(empty, fresh, std::memory_order_acq_rel)) delete fresh;
}

std::optional<std::string> place_of(std::string_view root, const db::JobRow& job, const fs::path& to) {
    for (auto [folder, place] : {std::pair{"Selects", "selects"}, std::pair{"Others", "others"}})
        if (auto path = pipeline::handoff_folder(root, job, folder); path && inside(to, *path)) return place;
    return std::nullopt;
}

Result<Moved> move_file(const fs::path& root, const fs::path& from, const fs::path& to, media::Kind kind,
                        platform::Fs& fs) {
    // Both folders held from the root down, so a link planted on either path can't take the photo
    // off the drive.
    const auto from_folder = TRY(folder_below(fs, root, from, platform::MissingFolders::fail));
    const auto to_folder = TRY(folder_below(fs, root, to, platform::MissingFolders::create));
    // Renames without ever replacing: an existing target is the system's "File exists".
    auto rename_fresh_at = [&](const fs::path& name, const fs::path& to_name) -> Result<void> {
        if (!TRY(copy::rename_no_replace_at(fs, from_folder.fd(), name, to_folder.fd(), to_name))) return fail_io(EEXIST);
        return {};
    };
    TRY(rename_fresh_at(from.filename(), to.filename()));
    Moved moved;
    if (kind != media::Kind::Raw) return moved;
    const auto sidecar = sidecar_path(from, fs);
    if (!fs.stat(sidecar, false) || any_sidecar_at(to, fs)) return moved;
    // The sidecar keeps its own name, whatever the letter case of its extension.
    if (auto renamed = rename_fresh_at(sidecar.filename(), sidecar.filename()); !renamed)
        moved.sidecar_failure.emplace(sidecar, std::move(renamed).error());
    return moved;
}

Result<HandoffStatus> sync(const pipeline::Env& env, const std::vector<std::string>& destinations,
                           const db::JobRow& job) {
    auto& store = *env.store;
    auto& fs = *env.fs;
    const auto root = working_drive(destinations);
    if (!job.cull || !root) {
        call_selects_sync(store, job);
        return off_status();
    }
    const auto view = TRY(cull::view(*env.cull, store, env.previews, job.id));
    const auto files = TRY(store.files(job.id));
    const bool sent = TRY(store.handoff_at(job.id)).has_value();
    if (!sent && TRY(waiting(store, job, *env.cull, view.counts.pending, view.counts.judging))) {
        call_selects_sync(store, job);
        Plan unchanged;
        unchanged.places = actual_places(files);
        return with_copy(store, job,
                         finish_status(HandoffState::Waiting, job, *root, files, unchanged, std::nullopt, false, false));
    }

    auto plan = build_plan(job, files, view.photos, *root, sent, fs);
    const std::size_t planned = plan.problems.size();
    const auto linked = sent ? std::nullopt : linked_handoff_folder(*root, job, fs);
    if (linked) plan.problems.push_back(*linked);
    if (!sent && !linked) {
        for (const auto& move : plan.moves) {
            auto moved = move_file(*root, move.from, move.to, move.kind, fs);
            if (!moved) {
                plan.problems.push_back(name_of(move.from) + ": couldn't move it (" + moved.error().display() + ")");
                continue;
            }
            // The photo is at its new place now, whatever became of its sidecar.
            TRY(store.set_cull_place(job.id, move.file_id, place_of(*root, job, move.to)));
            if (const auto& failure = moved->sidecar_failure)
                plan.problems.push_back(name_of(failure->first) + ": couldn't move it (" + failure->second.display() + ")");
        }
        for (const auto& [file_id, place] : plan.place_updates) TRY(store.set_cull_place(job.id, file_id, place));
    }

    const auto sorted_files = TRY(store.files(job.id));
    if (!job.select_first) write_sidecars(store, job, sorted_files, view.photos, *root, plan.problems, fs);
    // What went wrong while sorting stays with the job: a later status check plans again, but
    // can't see a failed move or sidecar until the next sort.
    TRY(store.set_handoff_problems(job.id, {plan.problems.begin() + static_cast<std::ptrdiff_t>(planned), plan.problems.end()}));

    auto sent_at = TRY(store.handoff_at(job.id));
    HandoffState state = HandoffState::Sorted;
    if (sent_at) state = HandoffState::Sent;
    else if (TRY(waiting(store, job, *env.cull, view.counts.pending, view.counts.judging))) state = HandoffState::Waiting;
    Plan done;
    done.problems = std::move(plan.problems);
    done.places = actual_places(sorted_files);
    const auto entries = TRY(store.destination_entries(job.id));
    const bool requested = TRY(copy_requested(store, job));
    const bool needs_mirror =
        state != HandoffState::Waiting && requested ? TRY(selects_need_mirror(store, job.id, entries)) : false;
    call_selects_sync(store, job);
    return with_copy(store, job, finish_status(state, job, *root, sorted_files, done, std::move(sent_at), false, needs_mirror));
}

}  // namespace vedeve::handoff
