/*
 * Turns a start request into checked values, stopping at the first field that fails.
 * `check_fields` covers preview, pairing, folders and filters; `request_roles` turns the role
 * words into a list parallel to the destinations, the form in which `copy_destinations` expects
 * roles when it picks where to copy.
 */
#include "jobs/checks.hpp"

#include "account/account.hpp"
#include "jobs/naming.hpp"

namespace vedeve::jobs {

namespace {

// Folds only A to Z; other bytes, including those of accented letters, must match exactly.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace

Result<CheckedFields> check_fields(const StartJob& request, db::Store& store) {
    CheckedFields out;

    if (request.preview_long_edge < 512 || request.preview_long_edge > 4096 || request.preview_quality < 50 ||
        request.preview_quality > 95)
        return fail("Preview size must be 512\u20134096 px and quality 50\u201395");

    auto pair = media::PairMode::parse(request.pair_mode);
    if (!pair) return fail("Unknown RAW+JPEG option");
    out.pair_mode = *pair;

    if (request.split_folders) {
        auto raw = TRY(validate_subfolder(request.split_folders->raw));
        auto jpeg = TRY(validate_subfolder(request.split_folders->jpeg));
        // Names such as "Raw" and "RAW" would be one folder on a disk that ignores letter case,
        // mixing the two kinds.
        if (ascii_equal_ignoring_case(raw, jpeg)) return fail("RAW and JPEG folders need different names");
        out.split = SplitFolders{std::move(raw), std::move(jpeg)};
    }

    if (request.destinations.empty() && !request.gallery)
        return fail("Choose at least one backup destination or a VuskFolio gallery");

    out.filters = request.filters;
    // Must precede the validation below, so that the filters checked are the ones the job will
    // use.
    if (!account::people_settings_of(store).first) out.filters.people = filter::People::All;

    TRY(out.filters.validate());
    TRY(validate_card(request.card_subfolders));

    out.folder = job_folder_name(request.job_number, request.job_name);
    // With destinations, a missing folder name becomes an empty string; a gallery-only job keeps
    // no folder at all.
    if (!out.folder && !request.destinations.empty()) out.folder = std::string();
    return out;
}

Result<std::vector<db::DestinationRole>> request_roles(const StartJob& request) {
    std::vector<db::DestinationRole> roles;
    roles.reserve(request.destinations.size());
    for (std::size_t i = 0; i < request.destinations.size(); ++i) {
        // A role list shorter than the destinations is accepted and its missing entries count as
        // full; surplus roles are never looked at.
        const std::string text = i < request.destination_roles.size() ? request.destination_roles[i] : "";
        if (text.empty() || text == "full")
            roles.push_back(db::DestinationRole::Full);
        else if (text == "selects")
            roles.push_back(db::DestinationRole::Selects);
        else
            return fail("Unknown destination role: " + text);
    }
    return roles;
}

std::vector<std::string> copy_destinations(const std::vector<std::string>& ordered,
                                           const std::vector<db::DestinationRole>& roles, bool select_first) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const bool full = i >= roles.size() || roles[i] == db::DestinationRole::Full;
        // With destinations A (full) and B (selects), an ordinary job yields only A, while a
        // select-first job yields both in their given order.
        if (select_first || full) out.push_back(ordered[i]);
    }
    return out;
}

Result<void> check_rename(const StartJob& request) {
    if (request.rename) TRY(request.rename->validate());
    return {};
}

}  // namespace vedeve::jobs
