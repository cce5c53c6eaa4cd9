// cloud::upload: copies one local file into one folder of a connected cloud drive and proves the
// copy, the cloud counterpart of the verified local copy. An existing file of the same name counts
// as done only when it is provably the same; a file up to the provider's small-upload limit goes
// in one request, a larger one through a resumable session, chunk by chunk, hashing only the bytes
// the provider confirmed; the stored size and the provider's own checksum must then equal the
// local ones. Retryable failures are retried without limit (only a stop of the job ends them), with
// the provider's wait or a doubling back-off; a session is opened anew at each 50th failure in a
// row. Nothing of an upload outlives the call: the next attempt starts over.
// Blocks the calling thread (a blocking-pool thread) for the whole upload; memory holds one chunk.
// Any number of uploads may run at once on one remote and one progress counter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "cloud/pace.hpp"
#include "cloud/remote.hpp"
#include "cloud/target.hpp"
#include "util/result.hpp"

namespace vedeve::cloud {

namespace connections {
struct AnyRemote;
}

// A finished, verified upload: the XXH3-128 of the local bytes (32 lower-case hex digits, the
// checksum every copy of the file shares) and the stored file as the provider describes it.
struct Uploaded {
    std::string checksum;
    RemoteFile file;
};

// Why an upload ended without a verified copy: the job was stopped, or the file can't be uploaded
// as things stand (`text` is the sentence to show).
struct UploadError {
    enum class Kind { Stopped, Failed };
    Kind kind = Kind::Failed;
    std::string text;

    static UploadError stopped() { return {Kind::Stopped, {}}; }
    static UploadError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    bool operator==(const UploadError&) const = default;
};

// The largest file the provider takes in one request: Dropbox 32 MiB, Box 19,999,999 bytes,
// Google Drive 5 MiB.
std::uint32_t small_upload_limit(Provider provider);

// The longest wait a provider's Retry-After is followed for, before the time scale.
inline constexpr std::chrono::seconds kServerWaitCap{120};
// The longest back-off between two failures, before the time scale.
inline constexpr std::chrono::seconds kBackoffCap{30};

// The wait after the `failures`-th failure in a row (1 for the first): base × 2^min(failures − 1,
// 8), at most the scaled 30 s.
std::chrono::steady_clock::duration backoff(std::chrono::steady_clock::duration base, std::uint32_t failures);
// A server's wait of `seconds`, at most 120 s, scaled; any 64-bit value is safe.
std::chrono::steady_clock::duration server_wait(std::uint64_t seconds);

// Uploads the first `size` bytes of `path` as `name` into `folder` (the provider's folder id) of
// `remote`, whose provider is `provider`. `progress` only grows: by `size` when an identical file
// is already there or a one-request upload is accepted, and by each accepted part of a chunk.
// `base` is the unit of the back-off.
Result<Uploaded, UploadError> upload(const Remote& remote, Provider provider, Pace& pace,
                                     const std::filesystem::path& path, const std::string& folder,
                                     const std::string& name, std::uint64_t size,
                                     std::atomic<std::uint64_t>& progress, std::chrono::steady_clock::duration base);
// The same for a connected drive, whose provider it knows.
Result<Uploaded, UploadError> upload(const connections::AnyRemote& remote, Pace& pace,
                                     const std::filesystem::path& path, const std::string& folder,
                                     const std::string& name, std::uint64_t size,
                                     std::atomic<std::uint64_t>& progress, std::chrono::steady_clock::duration base);

}  // namespace vedeve::cloud
