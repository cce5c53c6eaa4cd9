/*
 * Sorts photo files into shots, lets one cull state decide each shot, and compares the resulting
 * place with the one recorded for each file. A difference becomes a move, a change of record or a
 * problem text, and the expected place of the file is noted in every case. The drive is only asked
 * whether paths exist, so the caller has to carry out the moves and store the new places.
 */
#include "handoff/plan.hpp"

#include <map>

#include "cull/view.hpp"
#include "media/shot.hpp"
#include "pipeline/paths.hpp"

namespace vedeve::handoff {
namespace {

using cull_pick::CullState;

// A file that passes has a kind set, which the dereference of `kind` in build_plan relies on.
bool is_photo(const db::FileRow& file) {
    return file.kind == media::Kind::Jpeg || file.kind == media::Kind::Raw || file.kind == media::Kind::Image;
}

// The state that decides a shot: its first RAW file's photo when it has a RAW file (none when
// that file has no photo, whatever a JPEG twin says), otherwise its first file with a photo.
std::optional<CullState> deciding_state(const std::vector<const db::FileRow*>& shot,
                                        const std::unordered_map<std::int64_t, CullState>& states) {
    for (const auto* file : shot) {
        if (file->kind != media::Kind::Raw) continue;
        const auto found = states.find(file->id);
        if (found == states.end()) return std::nullopt;
        return found->second;
    }
    for (const auto* file : shot)
        if (const auto found = states.find(file->id); found != states.end()) return found->second;
    return std::nullopt;
}

}  // namespace

Plan build_plan(const db::JobRow& job, const std::vector<db::FileRow>& files, const std::vector<cull::CullPhoto>& photos,
                std::string_view root, bool sent, platform::Fs& fs) {
    std::unordered_map<std::int64_t, CullState> states;
    // Should an id occur twice, emplace keeps the first state.
    for (const auto& photo : photos) states.emplace(photo.id, photo.state);
    // Byte order of the shot keys; inside a shot, the order of `files`.
    std::map<std::string, std::vector<const db::FileRow*>> shots;
    for (const auto& file : files)
        if (is_photo(file)) shots[media::shot_key(file.rel_path)].push_back(&file);

    // A path that could not be built or a failed stat counts as absent. Links are not followed, so
    // even a dangling link occupies a target.
    const auto exists = [&fs](const Result<std::filesystem::path>& path) { return path && fs.stat(*path, false); };
    Plan plan;
    for (const auto& [key, shot] : shots) {
        // One state covers the whole shot: with a keeper RAW and a JPEG of another state under the
        // same key, both files get "selects".
        const auto state = deciding_state(shot, states);
        const std::string target = state == CullState::Keeper ? "selects" : "others";
        for (const auto* file : shot) {
            const auto& current = file->cull_place;
            // Without a state, `target` reads "others" although nothing was decided, so this test
            // must come before any use of it.
            if (sent || !state || current == target) {
                plan.places[file->id] = sent || !state ? current : std::optional<std::string>(target);
                continue;
            }
            if (job.select_first) {
                plan.place_updates.emplace_back(file->id, target);
                plan.places[file->id] = target;
                continue;
            }
            const auto& rel = file->dest_rel.value_or(file->rel_path);
            const auto from = pipeline::placed_path(root, job, rel, file->kind, current);
            const auto to = pipeline::placed_path(root, job, rel, file->kind, target);
            if (!from || !to) {
                // A stored name that would lead outside the drive: it is not touched.
                plan.problems.push_back(file->rel_path + ": " + (from ? to : from).error().display());
                // The place stays as recorded, so `places` never promises a move that isn't
                // planned.
                plan.places[file->id] = current;
            } else if (exists(to)) {
                // The target is tested before the source, so a file already moved but still
                // recorded at its old place is reported here, not as missing.
                plan.problems.push_back(file->rel_path + ": a file is already at " + to->string());
                plan.places[file->id] = current;
            } else if (exists(from)) {
                plan.moves.push_back({*from, *to, file->id, *file->kind});
                plan.places[file->id] = target;
            } else {
                plan.problems.push_back(file->rel_path + ": it is missing from the working drive");
                plan.places[file->id] = current;
            }
        }
    }
    return plan;
}

Places actual_places(const std::vector<db::FileRow>& files) {
    Places places;
    for (const auto& file : files) places[file.id] = file.cull_place;
    return places;
}

}  // namespace vedeve::handoff
