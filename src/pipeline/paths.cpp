/*
 * Builds the paths where a job's files, previews and handoff folders live, and reads card numbers
 * back from folder names. Job paths grow part by part in a `GuardedPath`, which refuses a part
 * that could leave the root; the first refusal ends the build and goes to the caller.
 * `placed_path` fixes the folder order that the other code relies on, and `local_copy` uses it or
 * falls back to the source file.
 */
#include "pipeline/paths.hpp"

#include <dirent.h>

#include <charconv>
#include <memory>

#include "cloud/target.hpp"
#include "copy/copy.hpp"
#include "pipeline/card_folder.hpp"

namespace vedeve::pipeline {
namespace {


// An unknown place is used as the folder name as it stands; `add_folder` still checks it.
std::string_view place_folder(std::string_view place) {
    if (place == "selects") return "Selects";
    if (place == "others") return "Others";
    if (place == "unselected") return "Unselected";
    return place;
}

// The folders common to every path of a job on a destination: job folder and card folder.
Result<GuardedPath> job_base(std::string_view root, const db::JobRow& job) {
    // The root is taken unchecked; the guard covers just what is added below it.
    GuardedPath path{fs::path(root)};
    TRY(path.add_folder(job.folder_name));
    if (auto card = card_folder_of(job)) TRY(path.add_folder(*card));
    return path;
}

// Folds A to Z alone, independent of the locale; other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

// `part` must not be empty, which `add_folder` and `add_file` see to. A leading slash is refused
// because joining an absolute path would replace the root.
Result<void> GuardedPath::add(std::string_view part) {
    if (part.front() == '/') return fail(copy::kUnsafeTargetPath);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(part.find('/', start), part.size());
        const std::string_view component = part.substr(start, end - start);
        // An empty component comes from a doubled or trailing slash, so "a//b" and "a/" fail just
        // as "a/../b" does.
        if (component.empty() || component == "." || component == "..")
            return fail(copy::kUnsafeTargetPath);
        if (end == part.size()) break;
        start = end + 1;
    }
    // Reached only when the whole part has passed, so a refused part leaves the path unchanged.
    path_ /= fs::path(part);
    return {};
}

// An empty folder means no extra level, whereas `add_file` refuses an empty name because the
// result would be a folder.
Result<void> GuardedPath::add_folder(std::string_view part) {
    if (part.empty()) return {};
    return add(part);
}

Result<void> GuardedPath::add_file(std::string_view rel) {
    if (rel.empty()) return fail(copy::kUnsafeTargetPath);
    return add(rel);
}

std::optional<std::string> card_folder_of(const db::JobRow& job) {
    if (!job.card_number) return std::nullopt;
    return stored_card_folder(*job.card_number, job.card_name, job.card_folder_name);
}

// The order is root, job folder, card folder, cull place, split folder, target. With job "Trip",
// card folder "Card 2", place "selects", raw folder "RAW" and target "a.cr2" on "/d" that is
// "/d/Trip/Card 2/Selects/RAW/a.cr2". Files that are neither raw nor jpeg get no split folder.
Result<fs::path> placed_path(std::string_view root, const db::JobRow& job, std::string_view target,
                             std::optional<media::Kind> kind, const std::optional<std::string>& place) {
    GuardedPath path = TRY(job_base(root, job));
    if (place) TRY(path.add_folder(place_folder(*place)));
    if (job.split_folders && kind) {
        if (*kind == media::Kind::Raw) TRY(path.add_folder(job.split_folders->raw));
        if (*kind == media::Kind::Jpeg) TRY(path.add_folder(job.split_folders->jpeg));
    }
    TRY(path.add_file(target));
    return std::move(path).path();
}

Result<fs::path> handoff_folder(std::string_view root, const db::JobRow& job, std::string_view folder) {
    GuardedPath path = TRY(job_base(root, job));
    TRY(path.add_folder(folder));
    return std::move(path).path();
}

// The first local destination, or none when selection comes before copying or all destinations are
// in the cloud.
std::optional<std::size_t> working_destination(const std::vector<std::string>& destinations,
                                               const db::JobRow& job) {
    if (job.select_first) return std::nullopt;
    for (std::size_t i = 0; i < destinations.size(); ++i)
        if (!cloud::is_cloud_destination(destinations[i])) return i;
    return std::nullopt;
}

Result<fs::path> local_copy(const std::vector<std::string>& destinations, const db::JobRow& job,
                            std::string_view rel_path, std::string_view target,
                            std::optional<media::Kind> kind, const std::optional<std::string>& place) {
    if (auto idx = working_destination(destinations, job))
        return placed_path(destinations[*idx], job, target, kind, place);
    // Without a working destination the file is read from the source, where it has its original
    // `rel_path`; `target`, `kind` and `place` don't apply there.
    GuardedPath path{fs::path(job.source)};
    TRY(path.add_file(rel_path));
    return std::move(path).path();
}

// Named by file id, so two files with the same name in different folders don't share a preview.
fs::path preview_file(const fs::path& previews, std::string_view job_id, std::int64_t file_id) {
    return previews / fs::path(job_id) / (std::to_string(file_id) + ".jpg");
}

fs::path base_preview_file(const fs::path& previews, std::string_view job_id, std::int64_t file_id) {
    return previews / fs::path(job_id) / (std::to_string(file_id) + ".base.jpg");
}

// Reads the second word of a name whose first is "card" in either case: "Card 12 Anna" gives 12
// and "card +3" gives 3. "Card 4x", "Card" and "Card  5" with two spaces give none.
std::optional<std::uint32_t> card_number_of_name(std::string_view name) {
    const std::size_t first_space = name.find(' ');
    if (first_space == std::string_view::npos) return std::nullopt;
    if (!ascii_iequal(name.substr(0, first_space), "card")) return std::nullopt;
    std::string_view number = name.substr(first_space + 1);
    number = number.substr(0, number.find(' '));
    if (number.starts_with('+')) number.remove_prefix(1);
    // Catches a second sign, as in "++3", and the empty word left by a double space or a lone "+".
    if (number.empty() || number.front() == '+' || number.front() == '-') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Besides range errors such as 4294967296, this refuses digits followed by other characters.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Numbers come in directory order and may repeat, as "Card 1" and "Card 1 Anna" both give 1. A
// refused folder name or a folder that can't be opened gives an empty list, the same as no cards.
std::vector<std::uint32_t> cards_on_disk(std::string_view root, std::string_view folder_name) {
    std::vector<std::uint32_t> numbers;
    GuardedPath folder{fs::path(root)};
    if (!folder.add_folder(folder_name)) return numbers;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.path().c_str()));
    if (!dir) return numbers;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (auto n = card_number_of_name(entry->d_name)) numbers.push_back(*n);
    }
    return numbers;
}

}  // namespace vedeve::pipeline
