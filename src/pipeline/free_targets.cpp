/*
 * Gives a new job's files names that meet neither different files on its local destinations nor
 * names other unfinished jobs have planned. `unfinished_targets` turns the stored jobs into a set
 * of comparison keys, and `free_targets` takes that set, checks each shot against the disk and the
 * set, and writes new names into `dest_rel`. Both sides build keys alike: resolved root,
 * normalised path, ASCII letters lower-cased; a change to one side alone would make planned names
 * stop matching. Disk checks use the path as spelled, while the key is for set lookups.
 */
#include "pipeline/free_targets.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string_view>
#include <unordered_set>

#include "cloud/target.hpp"
#include "db/store.hpp"
#include "pipeline/paths.hpp"
#include "rename/name_cut.hpp"

namespace vedeve::pipeline {

namespace {

namespace fs = std::filesystem;
using rename::ascii_lower;

// Folder, stem and extension of a target; here a leading "." starts an extension like any other.
struct TargetPieces {
    std::string folder, stem, ext;
};

// Splits at the last slash, then at the last dot of the name: "day1/IMG_1.edit.jpg" gives "day1",
// "IMG_1.edit" and "jpg", while ".thumb" gives an empty stem and "thumb". The slash goes first so
// that a dot in a folder name is not taken for an extension.
TargetPieces pieces(std::string_view target) {
    TargetPieces out;
    auto slash = target.rfind('/');
    std::string_view name = target;
    if (slash != std::string_view::npos) {
        out.folder = target.substr(0, slash);
        name = target.substr(slash + 1);
    }
    auto dot = name.rfind('.');
    out.stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    if (dot != std::string_view::npos) out.ext = name.substr(dot + 1);
    return out;
}

// Returns a reference into `f`, so it must not be held across a change to that file's `dest_rel`.
const std::string& target_of(const db::NewFile& f) { return f.dest_rel ? *f.dest_rel : f.rel_path; }

// The split folder sits between root and target, so it never becomes part of `dest_rel`. An empty
// `root` gives the path relative to the root, which `planned_there` needs for its key.
fs::path destination_path(const std::string& root, const std::optional<SplitFolders>& split, const db::NewFile& f,
                          const std::string& target) {
    fs::path p(root);
    if (split && f.kind == media::Kind::Raw) p /= split->raw;
    if (split && f.kind == media::Kind::Jpeg) p /= split->jpeg;
    return p / target;
}

bool found_at(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// The root with its links resolved as far as it exists, so two spellings of one folder meet.
fs::path resolved_root(const std::string& root) {
    std::error_code ec;
    auto out = fs::weakly_canonical(fs::path(root), ec);
    // If links can't be resolved, the key still gets a normalised root, so the comparison goes on
    // by spelling alone.
    return ec ? fs::path(root).lexically_normal() : out;
}

// `rel` must be relative: joining an absolute path would discard the root. "/mnt/d" with
// "RAW/IMG_1.CR2" gives "/mnt/d/raw/img_1.cr2".
std::string key_below(const fs::path& resolved, const fs::path& rel) {
    return ascii_lower((resolved / rel).lexically_normal().string());
}

// An existing file is the same copy as the source when sizes and modification times (to the
// nanosecond) agree: earlier copies get the source's time.
bool same_copy(const fs::path& source, const fs::path& existing) {
    struct stat a, b;
    // When either file can't be read, nothing shows that they match, so the caller treats the name
    // as a conflict.
    if (::stat(source.c_str(), &a) != 0 || ::stat(existing.c_str(), &b) != 0) return false;
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::string planned_key(const std::string& root, const std::string& target) {
    return key_below(resolved_root(root), fs::path(target));
}

Result<PlannedTargets> unfinished_targets(db::Store& store) {
    PlannedTargets out;
    for (const auto& summary : TRY(store.unfinished_jobs())) {
        const auto job = TRY(store.job(summary.id));
        const auto destinations = TRY(store.destinations(summary.id));
        const auto files = TRY(store.files(summary.id));
        const auto working = working_destination(destinations, job);
        for (std::size_t d = 0; d < destinations.size(); ++d) {
            // A cloud destination has no path on this machine to compare.
            if (cloud::is_cloud_destination(destinations[d])) continue;
            const std::string resolved = resolved_root(destinations[d]).string();
            for (const auto& file : files) {
                const auto& target = file.dest_rel ? *file.dest_rel : file.rel_path;
                // The cull place moves a file on the working destination alone; on the others its
                // target stays without that folder. A target that `placed_path` refuses adds no
                // key.
                auto placed = placed_path(resolved, job, target, file.kind, working == d ? file.cull_place : std::nullopt);
                if (placed) out.insert(ascii_lower(placed->lexically_normal().string()));
            }
        }
    }
    return out;
}

// Works in two rounds: group the files by shot, then rename each group in which at least one file
// has a conflict on at least one root. The whole group moves together, so a raw and its jpeg keep
// a common stem. Groups without a conflict keep their targets.
void free_targets(const std::string& source_root, const std::vector<std::string>& destinations,
                  const std::optional<SplitFolders>& split, std::vector<db::NewFile>& files,
                  const PlannedTargets& planned) {
    std::vector<std::string> roots;
    for (const auto& d : destinations)
        if (!cloud::is_cloud_destination(d)) roots.push_back(d);
    if (roots.empty()) return;
    std::vector<fs::path> resolved;
    for (const auto& root : roots) resolved.push_back(resolved_root(root));
    // Whether another unfinished job will write `target` of `f` on root `r`.
    const auto planned_there = [&](std::size_t r, const db::NewFile& f, const std::string& target) {
        if (planned.empty()) return false;
        return planned.count(key_below(resolved[r], destination_path("", split, f, target))) > 0;
    };

    // The extension is left out of the key and case is ignored, so "IMG_1.CR2" and "img_1.jpg" in
    // one folder form one group. The map's sorted order makes the numbering independent of the
    // order of `files`.
    std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> groups;
    // Holds all the current targets of this job, and later the numbered ones, so a new name can't
    // land on a file of the same job that is not on disk yet.
    std::unordered_set<std::string> taken;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& target = target_of(files[i]);
        auto p = pieces(target);
        groups[{ascii_lower(p.folder), ascii_lower(p.stem)}].push_back(i);
        taken.insert(ascii_lower(target));
    }

    for (const auto& [key, members] : groups) {
        bool conflict = false;
        for (auto i : members) {
            for (std::size_t r = 0; r < roots.size(); ++r) {
                auto at = destination_path(roots[r], split, files[i], target_of(files[i]));
                // A name another job will write is taken until its file is there to compare.
                if (!found_at(at)) {
                    if (!planned_there(r, files[i], target_of(files[i]))) continue;
                    conflict = true;
                    break;
                }
                // An earlier copy of the same source is no conflict; the file keeps its name and
                // the next root is checked.
                if (!same_copy(fs::path(source_root) / files[i].rel_path, at)) {
                    conflict = true;
                    break;
                }
            }
            if (conflict) break;
        }
        if (!conflict) continue;

        // One length for the shot's stems: room for " (n)" and its longest ".ext" within the limit.
        std::size_t ext_room = 0;
        // The longest extension counts for all members, so their stems are cut at the same length
        // and stay equal. With ".jpg" and ".jpeg" the room is 5 bytes.
        for (auto i : members) {
            auto ext = pieces(target_of(files[i])).ext;
            if (!ext.empty()) ext_room = std::max(ext_room, ext.size() + 1);
        }
        std::vector<std::string> candidates(members.size());
        // Tries 2, 3, 4 and so on until one number is free for every member on every root. If
        // "IMG_1 (2).CR2" exists and "IMG_1 (2).JPG" does not, both files move on to "(3)".
        for (std::uint64_t n = 2;; ++n) {
            const std::string suffix = " (" + std::to_string(n) + ")";
            const std::size_t used = suffix.size() + ext_room;
            // Recomputed for each number because the suffix grows, from 4 bytes at " (9)" to 5 at
            // " (10)". The test keeps the unsigned subtraction from wrapping when suffix and
            // extension alone fill the limit.
            const std::size_t stem_room = rename::kMaxNameBytes > used ? rename::kMaxNameBytes - used : 0;
            bool all_free = true;
            for (std::size_t m = 0; m < members.size() && all_free; ++m) {
                const auto& f = files[members[m]];
                auto p = pieces(target_of(f));
                std::string name = std::string(rename::cut_bytes(p.stem, stem_room)) + suffix;
                if (!p.ext.empty()) name += "." + p.ext;
                candidates[m] = p.folder.empty() ? name : p.folder + "/" + name;
                if (taken.count(ascii_lower(candidates[m]))) all_free = false;
                for (std::size_t r = 0; r < roots.size() && all_free; ++r)
                    if (found_at(destination_path(roots[r], split, f, candidates[m])) ||
                        planned_there(r, f, candidates[m]))
                        all_free = false;
            }
            if (all_free) break;
        }
        // Names are stored only after the whole group has passed, so a half-tried number leaves no
        // trace. Adding them to `taken` matters for later groups: two long stems can become equal
        // once they are cut.
        for (std::size_t m = 0; m < members.size(); ++m) {
            files[members[m]].dest_rel = candidates[m];
            taken.insert(ascii_lower(candidates[m]));
        }
    }
}

}  // namespace vedeve::pipeline
