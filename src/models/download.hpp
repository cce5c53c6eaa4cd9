// Model downloads: the background task of one catalogue entry (run_spec), which checks, fetches
// and verifies its model and drives its state in the manager, and the resumable, verified
// downloader it runs (download_model), which photo search runs as well with its own progress hook
// and cancel test.
// On disk, a file being fetched is "{name}.part" beside its final name; a final name only ever
// comes from renaming a ".part" file whose digest matched. A ".part" file survives failures and
// restarts and is resumed with a range request. Transfers stream to disk; nothing is held whole.
// Digests: a file's digest is the build's when it has one; else the one kept beside the model
// ("published-sha256.json", models/digests.hpp); else it is read from the file's Git LFS pointer on
// the model hub (never the mirror, never the downloaded bytes) before any byte of the model is
// fetched, and kept. A file whose digest can't be had is not downloaded.
// Every function here blocks its calling thread; digests are computed on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "error/error.hpp"
#include "models/digests.hpp"
#include "models/manager.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace vedeve::models {

// (done, total) in bytes.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Asked while a transfer waits; true stops the download with "Download cancelled".
using CancelTest = std::function<bool()>;

// A whole file is fetched at most this often automatically: its first fetch and two more after it
// failed its check.
inline constexpr std::uint32_t kMaxFetches = 3;

// How many whole fetches of each file (by catalogue name) failed their check in a row. The manager's
// task keeps one for the whole run of the program; photo search starts afresh each time the user asks.
struct CheckFailures {
    std::map<std::string, std::uint32_t, std::less<>> by_file;
    // True once some file has failed its check kMaxFetches times.
    bool exhausted() const;
};

// The background task of one entry of `manager`: loops for ever (or until the manager's
// `Timing::stop` says so), keeping the model ready or retrying its download. A file that failed
// its check kMaxFetches times leaves the model failed with that reason for the rest of the run.
void run_spec(std::shared_ptr<Manager> manager, const ModelSpec& spec);

// `spec` with a digest for every file: the build's, else the one kept in `folder` for the same
// name, hub source and size, else the one read now from the file's pointer on the model hub. Digests
// read from the hub are then kept in `folder` (created when missing), written whole or not at all.
// Fails, before any request for a file's bytes, with "Couldn't read the published checksum of
// {name}: {reason}".
Result<ModelSpec> with_published_digests(const std::filesystem::path& folder, const ModelSpec& spec,
                                         const CancelTest& cancelled, const Timing& timing = {});

// models::verify against the digests of with_published_digests (kept beside a model once it has
// been read, so a ready model's check needs no network). False, deleting nothing, when a digest
// can't be had. Blocks for the hashing.
bool verify_published(const std::filesystem::path& folder, const ModelSpec& spec, const Timing& timing = {});

// The pointer of `file` on the model hub: one GET of at most kMaxPointerBytes over https, no
// redirect, whose pointer must give the catalogue's size. The error is the whole display text.
Result<LfsPointer> read_published(const FileSpec& file, const CancelTest& cancelled, const Timing& timing = {});

// Fetches every file of `spec` that is not complete into `folder`, verifies each against its
// digest (with_published_digests first) and writes "NOTICE.txt". The hook hears (done, total) at
// the start, after every written piece (done plus the current ".part" length) and after each
// finished file. With `checks`, a file that failed its check kMaxFetches times in a row is not
// fetched again; each failure is counted and a file that passes clears its count.
Result<void> download_model(const std::filesystem::path& folder, const ModelSpec& spec, const Progress& progress,
                            const CancelTest& cancelled, const Timing& timing = {},
                            CheckFailures* checks = nullptr);

// One file from one URL into `part`, resuming at `have` bytes (updated as bytes are written, and
// reset to 0 when the source ignores the range). `written` hears the ".part" length after each
// piece. Succeeds when the ".part" file holds exactly `file.size` bytes.
Result<void> fetch(const http::Client& client, const std::string& url, const FileSpec& file,
                   const std::filesystem::path& part, std::uint64_t& have,
                   const std::function<void(std::uint64_t)>& written, const CancelTest& cancelled,
                   const Timing& timing = {});

// The HTTP client of one download attempt: https only, connect time-out from `timing`.
Result<std::unique_ptr<http::Client>, std::string> client(const Timing& timing = {});

// Waits for `pending`, asking `cancelled` every `slice` while it is not ready: its value, or
// "Download cancelled".
template <class T>
Result<T> until_cancelled(std::future<T>& pending, const CancelTest& cancelled,
                          http::Millis slice = http::Millis(250)) {
    while (pending.wait_for(slice) != std::future_status::ready)
        if (cancelled && cancelled()) return fail("Download cancelled");
    return pending.get();
}

// The retry wait after `failures` consecutive failed downloads (1 or more): 5 s doubling up to
// 600 s, plus a jitter of up to a tenth of it taken from the wall clock's nanoseconds.
std::chrono::seconds retry_wait(std::uint32_t failures, std::chrono::system_clock::time_point now);

}  // namespace vedeve::models
