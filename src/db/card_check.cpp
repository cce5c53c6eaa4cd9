/*
 * Decides whether a card folder name is still free inside a job folder at every given destination.
 * It first loads the card jobs and their destinations from the database, then compares each
 * destination with those rows and, for a local one, looks at the disk as well. The first clash or
 * error ends the check, and names are compared without regard to letter case.
 */
#include "db/card_check.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "cloud/target.hpp"
#include "pipeline/card_folder.hpp"
#include "util/text.hpp"

namespace vedeve::db {
namespace {

namespace fs = std::filesystem;

// One destination of one card job; a job with two destinations yields two rows.
struct CardRow {
    std::string path;
    std::string folder_name;
    std::uint32_t card_number = 0;
    std::optional<std::string> card_name;
    std::optional<std::string> card_folder_name;
};

error::AppError io_error(const std::error_code& ec) { return error::AppError(error::IoError::from_errno(ec.value())); }

// Cloud targets match by provider and folder, and a cloud target never equals a local path. Local
// paths are resolved, so a symbolic link equals its target; a path that cannot be resolved matches
// only its identical text.
bool same_destination(std::string_view d, std::string_view p) {
    if (d == p) return true;
    auto cd = cloud::CloudTarget::parse(d);
    auto cp = cloud::CloudTarget::parse(p);
    if (cd && cp) return cd->provider == cp->provider && cd->folder == cp->folder;
    if (cd || cp) return false;
    std::error_code e1, e2;
    fs::path a = fs::canonical(fs::path(d), e1);
    fs::path b = fs::canonical(fs::path(p), e2);
    if (e1 || e2) return false;
    return a == b;
}

// The disk half for one local destination: an entry named like the card folder (exactly, or in
// another letter case) inside the job folder takes it.
Result<void> check_disk(const std::string& destination, std::string_view job_folder, std::string_view card_folder,
                        const std::string& card_lower) {
    fs::path job_dir = fs::path(destination) / fs::path(std::string(job_folder));
    std::error_code ec;
    (void)fs::status(job_dir / fs::path(std::string(card_folder)), ec);
    if (!ec) return fail(std::string(card_folder_taken));
    // Only a missing entry means the exact name is free; a permission error, for instance, must
    // not pass as that.
    if (ec != std::errc::no_such_file_or_directory) return Err(io_error(ec));

    fs::directory_iterator it(job_dir, ec);
    // No job folder yet means nothing in it can clash.
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (ec) return Err(io_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (util::lower(it->path().filename().string()) == card_lower) return fail(std::string(card_folder_taken));
    }
    // A failed increment ends the loop early, so the error is tested again here; otherwise a
    // half-read folder would count as free.
    if (ec) return Err(io_error(ec));
    return {};
}

}  // namespace

Result<void> check_card_folder_available(Connection& conn, std::string_view job_folder, std::string_view card_folder,
                                         const std::vector<std::string>& destinations) {
    std::vector<CardRow> rows;
    {
        auto st = TRY(conn.cached(
            "SELECT d.path, j.folder_name, j.card_number, j.card_name, j.card_folder_name "
            "FROM jobs j JOIN destinations d ON d.job_id = j.id WHERE j.card_number IS NOT NULL"));
        TRY(st.bind());
        while (TRY(st.step())) {
            CardRow r;
            r.path = TRY(st.get<std::string>(0));
            r.folder_name = TRY(st.get<std::string>(1));
            r.card_number = TRY(st.get<std::uint32_t>(2));
            r.card_name = TRY(st.get<std::optional<std::string>>(3));
            r.card_folder_name = TRY(st.get<std::optional<std::string>>(4));
            rows.push_back(std::move(r));
        }
    }
    const std::string job_lower = util::lower(job_folder);
    const std::string card_lower = util::lower(card_folder);
    for (const auto& d : destinations) {
        for (const auto& r : rows) {
            if (util::lower(r.folder_name) != job_lower) continue;
            if (!same_destination(d, r.path)) continue;
            if (util::lower(pipeline::stored_card_folder(r.card_number, r.card_name, r.card_folder_name)) == card_lower)
                return fail(std::string(card_folder_taken));
        }
        // A cloud destination is checked against the database rows alone.
        if (!cloud::is_cloud_destination(d)) TRY(check_disk(d, job_folder, card_folder, card_lower));
    }
    return {};
}

}  // namespace vedeve::db
