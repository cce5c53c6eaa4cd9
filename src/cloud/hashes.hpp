// The two checksums that prove a cloud upload: XXH3-128, the checksum every copy of a file shares,
// and the provider's own (Dropbox's content hash over 4 MiB blocks, Box's SHA-1, Google Drive's
// MD5), run side by side over the bytes the provider has confirmed. Also the positioned reads
// that feed them and the comparison of a stored file with the local values.
// A Hashes value belongs to one thread; the free functions are safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/remote.hpp"
#include "cloud/target.hpp"
#include "util/digest.hpp"
#include "util/hash.hpp"
#include "util/result.hpp"
#include "util/sha256.hpp"

namespace vedeve::cloud {

// Dropbox's block of its content hash, and the largest read the hashes make at once.
inline constexpr std::uint64_t kDropboxBlock = 4 * 1024 * 1024;
inline constexpr std::uint64_t kHashRead = 8 * 1024 * 1024;

// Both checksums of the first `position()` bytes of one file, in order.
class Hashes {
public:
    explicit Hashes(Provider provider);
    Hashes(Hashes&&) noexcept;
    Hashes& operator=(Hashes&&) noexcept;
    ~Hashes();

    Provider provider() const { return provider_; }
    std::uint64_t position() const { return position_; }

    // Feeds the bytes that follow the position to both checksums.
    void update(std::string_view bytes);
    // Brings the hashes to `target` by reading `file`: from byte 0 again when the target lies
    // behind the position, forward in reads of at most 8 MiB otherwise. A read error ends the move
    // where the last piece was fed, and is returned. Blocks while it reads.
    Result<void, std::string> advance_to(const std::filesystem::path& file, std::uint64_t target);

    struct Sums {
        std::string xxh3;      // 32 hex digits, as `xxhsum -H2` prints it
        std::string provider;  // the provider hash in lower-case hex
    };
    Sums finish() &&;
    // Both checksums of the bytes fed so far; feeding may go on.
    Sums sums() const;

private:
    struct Dropbox;
    Provider provider_;
    std::uint64_t position_ = 0;
    std::unique_ptr<util::Xxh3Stream> xxh3_;
    std::unique_ptr<Dropbox> dropbox_;    // Dropbox
    std::optional<util::Digest> digest_;  // Box SHA-1, Drive MD5
};

// Reads exactly `length` bytes of `file` from `offset`, opening it for this read alone. A file that
// ends early is an error, as any read error: the system's text.
Result<std::string, std::string> read_chunk(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length);
// How many reads `read_chunk` has made in this process (tests count them).
std::uint64_t chunk_reads();
// `read_chunk` on the blocking pool: the bytes, "Couldn't read the original: {}" with the system's
// text, or "Read task crashed: {}".
std::future<Result<std::string, std::string>> read_async(std::filesystem::path file, std::uint64_t offset,
                                                        std::uint64_t length);

// Whether the stored file is the local one: nothing when its size and provider hash agree (the
// hash compared without regard to letter case), else the sentence to show.
std::optional<std::string> verify(Provider provider, const RemoteFile& stored, std::uint64_t local_size,
                                  std::string_view local_hash);

}  // namespace vedeve::cloud
