/*
 * Runs XXH3 and the provider's hash over the same bytes, so that one pass over a file yields both.
 * `Hashes::update` feeds them and counts the position, and `advance_to` drives it with pieces from
 * `read_chunk`. `read_async` does the same read on the blocking pool, and `verify` compares the
 * provider's record with the local size and hash. The read counter is the state shared between
 * threads.
 */
#include "cloud/hashes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "util/runtime.hpp"

namespace vedeve::cloud {
namespace {

// Atomic because reads run on pool threads and on callers' threads at the same time.
std::atomic<std::uint64_t> g_chunk_reads{0};

}  // namespace

// Dropbox's content hash: the SHA-256 of the SHA-256 digests of the file's 4 MiB blocks.
struct Hashes::Dropbox {
    std::string blocks;  // the digests of the closed blocks, in order (32 bytes per 4 MiB)
    std::unique_ptr<util::Sha256> block = std::make_unique<util::Sha256>();
    // Bytes in the open block, below 4 MiB between updates. `hex` counts the open block only when
    // this is above 0: exactly 8 MiB hash as two digests, without a third for an empty block.
    std::uint64_t in_block = 0;

    void close_block() {
        blocks += block->digest();
        block = std::make_unique<util::Sha256>();
        in_block = 0;
    }

    // Cuts the input at block borders: 10 MiB fed to a fresh value close two blocks (64 digest
    // bytes) and leave 2 MiB in the open one.
    void update(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), kDropboxBlock - in_block));
            block->update(bytes.substr(0, take));
            in_block += take;
            bytes.remove_prefix(take);
            // A block closes the moment it is full, whatever the sizes of the pieces fed.
            if (in_block == kDropboxBlock) close_block();
        }
    }

    // The hash so far; feeding may go on.
    std::string hex() const { return util::sha256_hex(in_block > 0 ? blocks + block->digest() : blocks); }
};

// Sets exactly one of `dropbox_` and `digest_`; `sums` relies on that.
Hashes::Hashes(Provider provider) : provider_(provider), xxh3_(std::make_unique<util::Xxh3Stream>()) {
    switch (provider) {
        case Provider::Box: digest_.emplace(util::Digest::sha1()); break;
        case Provider::GoogleDrive: digest_.emplace(util::Digest::md5()); break;
        case Provider::Dropbox: dropbox_ = std::make_unique<Dropbox>(); break;
    }
}

// Defaulted here and not in the header, where `Dropbox` is incomplete and its unique_ptr couldn't
// be destroyed.
Hashes::Hashes(Hashes&&) noexcept = default;
Hashes& Hashes::operator=(Hashes&&) noexcept = default;
Hashes::~Hashes() = default;

void Hashes::update(std::string_view bytes) {
    xxh3_->update(bytes.data(), bytes.size());
    if (dropbox_) dropbox_->update(bytes);
    if (digest_) digest_->update(bytes);
    position_ += bytes.size();
}

Result<void, std::string> Hashes::advance_to(const std::filesystem::path& file, std::uint64_t target) {
    // A hash can't run backwards, so a fresh value starts at 0. From 20 MiB to a target of 12 MiB,
    // it reads 8 MiB and then 4 MiB.
    if (target < position_) *this = Hashes(provider_);
    while (position_ < target) {
        // A failed read returns before `update`, so the position still matches the bytes hashed
        // and a later call can go on.
        auto piece = TRY(read_chunk(file, position_, std::min(target - position_, kHashRead)));
        update(piece);
    }
    return {};
}

Hashes::Sums Hashes::sums() const {
    Sums out;
    out.xxh3 = xxh3_->hex();
    out.provider = dropbox_ ? dropbox_->hex() : digest_->hex();
    return out;
}

Hashes::Sums Hashes::finish() && { return sums(); }

Result<std::string, std::string> read_chunk(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length) {
    // Counted before the open, so failed attempts count too.
    ++g_chunk_reads;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(std::string(std::strerror(errno)));
    std::string out(static_cast<std::size_t>(length), '\0');
    std::uint64_t got = 0;
    // Kept until after the close, so the descriptor is released on failure as well, and the text
    // is taken before `close` can change errno.
    std::string failure;
    while (got < length) {
        // `pread` may return fewer bytes than asked; the next round continues at `offset + got`.
        const ssize_t n = ::pread(fd, out.data() + got, static_cast<std::size_t>(length - got),
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failure = std::strerror(errno);
            break;
        }
        // The file is shorter than expected. Returning the short piece would let the caller take
        // it for the full length.
        if (n == 0) {
            failure = "unexpected end of file";
            break;
        }
        got += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    if (!failure.empty()) return Err(std::move(failure));
    return out;
}

std::uint64_t chunk_reads() { return g_chunk_reads.load(); }

std::future<Result<std::string, std::string>> read_async(std::filesystem::path file, std::uint64_t offset,
                                                        std::uint64_t length) {
    // Shared with the task, which outlives this call.
    auto promise = std::make_shared<std::promise<Result<std::string, std::string>>>();
    auto fut = promise->get_future();
    util::blocking_pool().post([promise, file = std::move(file), offset, length] {
        Result<std::string, std::string> out = Err(std::string());
        try {
            out = read_chunk(file, offset, length);
            if (!out) out = Err("Couldn't read the original: " + out.error());
        } catch (...) {
            // Without this the promise would never get a value, and the waiting caller would get
            // no readable text.
            out = Err(util::crash_text("Read task", std::current_exception()));
        }
        promise->set_value(std::move(out));
    });
    return fut;
}

std::optional<std::string> verify(Provider provider, const RemoteFile& stored, std::uint64_t local_size,
                                  std::string_view local_hash) {
    const std::string name(provider.display_name());
    if (stored.size != local_size)
        return name + " stored " + std::to_string(stored.size) + " bytes, the original has " + std::to_string(local_size);
    if (!stored.hash) return name + " didn't report a checksum for the upload";
    // Folds only A to Z, whatever the locale: "9E1F" equals "9e1f".
    const auto ascii_lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Given both ends of both ranges, `equal` treats hashes of different lengths as a mismatch and
    // never reads past the shorter.
    if (std::equal(stored.hash->begin(), stored.hash->end(), local_hash.begin(), local_hash.end(),
                   [&](char a, char b) { return ascii_lower(a) == ascii_lower(b); }))
        return std::nullopt;
    return "Checksum mismatch after upload to " + name;
}

}  // namespace vedeve::cloud
