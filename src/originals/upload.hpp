// The upload of one file of a job (a RAW original or its XMP sidecar) to the RAW archive of the
// job's gallery: its checksum, the create call, the parts sent straight from the working copy,
// and the complete call. Every step the service confirms is recorded in the job store (the
// file's originals row and one original_parts row per part), so an upload that stops anywhere
// resumes at the first missing part on a later call. An archived original whose archive path
// changed is moved instead of sent again. Blocking; one call per job at a time (the uploader's
// claim sees to it), any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/records.hpp"
#include "db/store.hpp"
#include "folio/doded.hpp"
#include "originals/expiry.hpp"
#include "originals/part_error.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace vedeve::originals {

inline constexpr std::string_view kWorkingCopyChanged =
    "The working copy no longer matches its original checksum \xC2\xB7 not uploaded";
inline constexpr std::string_view kRejectedTwice = "VuskFolio rejected this original's checksum twice \xC2\xB7 not archived";

// The file to archive.
struct Target {
    std::optional<std::int64_t> file_id;  // none for a sidecar
    std::string key;                      // the key of its originals row
    std::string rel_path;                 // stored in originals.rel_path
    std::filesystem::path path;           // the working copy that is read
    std::string wanted;                   // its path in the gallery's archive
    std::optional<std::string> source_hash;  // XXH3-128 of the source; none for a sidecar
};

// How the short waits between attempts are spent; tests record them instead.
using Wait = std::function<void(std::chrono::milliseconds)>;
void real_wait(std::chrono::milliseconds period);

struct Checksum {
    std::string sha256;       // 64 lower-case hex digits
    std::uint64_t size = 0;   // the bytes that were hashed
    bool mismatch = false;    // the XXH3-128 differs from the source hash given
};

// SHA-256 and XXH3-128 of the whole file in one pass of 4 MiB reads; the read error otherwise.
Result<Checksum> checksum(const std::filesystem::path& path, const std::optional<std::string>& source_hash);

// One part sent with up to 3 attempts: after a transient failure it waits 200 ms, then 400 ms.
// An ETag, an expired URL, a refusal or an unreadable working copy ends it at once.
Result<std::string, PartError> put_with_retries(const folio::Doded& folio, std::string_view url,
                                                const http::Body& bytes, const Wait& wait = real_wait);

// Archives one file. `include`: whether the file belongs in the archive now; without it rows that
// are held, failed or complete are still honoured (a complete one is moved), but nothing starts.
// Every ending that leaves the row for a later call (network trouble, an expired URL that couldn't
// be replaced, an unreadable part, an answer not yet final) is a success; the error is a store
// error, unreadable metadata of the working copy, or a failed or crashed checksum.
Result<void> process(db::Store& store, const folio::Doded& folio, std::string_view server, std::string_view token,
                     const db::JobRow& job, const Target& target, bool include, const Wait& wait = real_wait);

}  // namespace vedeve::originals
