// Model downloads: the background task of one catalogue entry (run_spec), which checks, fetches
// and verifies its model and drives its state in the manager, and the resumable, verified
// downloader it runs (download_model), which photo search runs as well with its own progress hook
// and cancel test.
// On disk, a file being fetched is "{name}.part" beside its final name; a final name only ever
// comes from renaming a ".part" file whose digest matched. A ".part" file survives failures and
// restarts and is resumed with a range request. Transfers stream to disk; nothing is held whole.
// Every function here blocks its calling thread; digests are computed on the blocking pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "error/error.hpp"
#include "models/manager.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace vedeve::models {

// (done, total) in bytes.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Asked while a transfer waits; true stops the download with "Download cancelled".
using CancelTest = std::function<bool()>;

// The background task of one entry of `manager`: loops for ever (or until the manager's
// `Timing::stop` says so), keeping the model ready or retrying its download.
void run_spec(std::shared_ptr<Manager> manager, const ModelSpec& spec);

// Fetches every file of `spec` that is not complete into `folder`, verifies each against its
// digest and writes "NOTICE.txt". The hook hears (done, total) at the start, after every written
// piece (done plus the current ".part" length) and after each finished file.
Result<void> download_model(const std::filesystem::path& folder, const ModelSpec& spec, const Progress& progress,
                            const CancelTest& cancelled, const Timing& timing = {});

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
