// The verified copy engine: copies one file onto a backup volume so that a half-written file never
// carries the final name, an existing file is never overwritten, nothing is written through a
// symbolic link below the destination root, and the bytes written are known by their XXH3-128 hash. `stage` copies into a temporary file beside the target while hashing,
// `persist` gives it the final name without overwriting, `reuse_existing` accepts a target that
// already holds the same content, `hash_file` hashes a file on disk. All four block on the file
// system (run them on blocking threads) and are safe to call from many threads at once; the only
// shared state is the caller's byte counter, the caller's `DurableFolders` record and the lock of the
// fallback rename.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "platform/fs.hpp"
#include "platform/held_folder.hpp"
#include "util/result.hpp"

namespace vedeve::copy {

namespace fs = std::filesystem;

// Size of the one read buffer of each copy or hash.
inline constexpr std::size_t kChunkSize = 0x400000;

// The one message of this module, an input/output error.
inline constexpr std::string_view kDifferentFileExists =
    "A different file already exists at the backup destination";
// A source whose length or modification time changed while `stage` read it.
inline constexpr std::string_view kSourceChanged =
    "The file changed on the source while it was being copied";
// A target path that would leave its destination root.
inline constexpr std::string_view kUnsafeTargetPath =
    "This file's target path isn't safe on the backup destination";

// An open temporary file in a backup folder held open: a file without a name (empty `path`, where
// the file system has them) or one under a hidden temporary name. Dropping it closes the handle
// and removes the file from that folder unless `release` said the name is gone (renamed to the
// target); a file without a name goes with its handle. Move-only.
class TempFile {
public:
    TempFile(std::shared_ptr<const platform::HeldFolder> folder, fs::path path, int fd)
        : fs_(&folder->fs()), folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const fs::path& path() const { return path_; }
    bool anonymous() const { return path_.empty(); }
    int fd() const { return fd_; }
    platform::Fs& fs() const { return *fs_; }
    // Closes the handle now; a close error is of no interest once the data was flushed.
    void close();
    // The file was renamed away: nothing is left to remove.
    void release() { owned_ = false; }

private:
    platform::Fs* fs_;
    std::shared_ptr<const platform::HeldFolder> folder_;
    fs::path path_;
    int fd_;
    bool owned_ = true;
};

// The result of `stage`, consumed by `persist`.
struct Staged {
    TempFile temp;
    fs::path target;
    fs::path root;            // the destination root the target lies below
    // The target's folder, held open from the staging on: the copy is named and read back there
    // even if a link replaces a folder of its path meanwhile.
    std::shared_ptr<const platform::HeldFolder> folder;
    std::string hash;         // XXH3-128 of the bytes written, 32 lower-case hex digits
    std::uint64_t size = 0;   // the source's length as reported when it was opened
    std::vector<fs::path> created_folders;  // folders `stage` made, outermost first
};

// The owner part of a temporary file's name: the first characters of a job id, so that a job can
// find and remove what an earlier run of its own left behind.
std::string temp_owner(std::string_view job_id);

// Copies `source` into a file without a name in the target's folder or, on a file system without
// such files, into a fresh ".vusk-XXXXXX.vuskpart" file there (with an
// `owner`, ".vusk-{owner}-XXXXXX.vuskpart"), hashing each
// 4 MiB chunk as it is written and adding its length to `counter` once written. Opens the target's
// folder from `root` one folder at a time and creates the missing ones, never `root` itself: a
// destination whose root is gone (an unplugged drive) fails instead of being rebuilt on the
// system disk. A root or folder on the way that is a symbolic link fails with
// "{path} is a link; VuskVedeve won't copy through it" before anything is written. The target
// must lie below `root`. A source that changes while it is read (its length or modification time moves,
// or the bytes read differ from its length) fails with kSourceChanged. The temporary file keeps the source's modification time and is flushed to the
// medium before this returns.
// With `Flush::later` the flush is left to the caller, who makes many staged copies durable
// together (`flush_staged` or one `FlushWitness::flush`) before any of them is named.
enum class Flush { now, later };
Result<Staged> stage(const fs::path& source, const fs::path& target, const fs::path& root,
                     std::atomic<std::uint64_t>& counter,
                     platform::Fs& fs = platform::real_fs(), std::string_view owner = {}, Flush flush = Flush::now);

// Flushes a staged copy's data to the medium on its own (what `stage` does with `Flush::now`).
Result<void> flush_staged(Staged& staged);

// Removes the temporary files of `owner` in `folder` that a quit, crash or power cut left behind,
// and no other file: never another owner's, which may still be in use. Only while no copy of that
// owner is running. A missing folder has nothing to remove; returns how many files went.
Result<std::size_t> remove_leftovers(const fs::path& folder, std::string_view owner,
                                     platform::Fs& fs = platform::real_fs());

// Folders of one destination whose own entries are known to be on the medium: each was synced
// through its parent after it existed. Shared by the copies that run side by side on one
// destination, so a folder's parents are flushed once rather than for every file. Thread-safe.
class DurableFolders {
public:
    bool contains(const fs::path& folder) const;
    void add(const std::vector<fs::path>& folders);

private:
    mutable std::mutex m_;
    std::set<fs::path> folders_;
};

// Gives the staged file its target name without replacing anything (a link for a file without a
// name, an exclusive rename otherwise), then syncs the target's folder
// and each folder above it up to the destination root whose entry may not be on the medium yet (one
// made by this copy or by another copy beside it), so a reported copy survives a power cut. Without
// `durable`, every folder up to the root is synced; with it, the climb stops at a folder known to be
// durable (never at one this copy made), and the folders it made durable are added. An existing
// target is accepted only through `reuse_existing`. Returns the content hash.
Result<std::string> persist(Staged staged, DurableFolders* durable = nullptr);

// What `persist_reporting` did: the content hash, whether this copy's own link or rename gave
// the target its name (false when an equal file already stood there), and where: the folder held
// since the staging and the destination root.
struct Persisted {
    std::string hash;
    bool created = false;
    std::shared_ptr<const platform::HeldFolder> folder;
    fs::path root;
};
// `persist`, telling whether the target is this copy's own file.
Result<Persisted> persist_reporting(Staged staged, DurableFolders* durable = nullptr);

// `persist` in two steps, for copies made durable together. `name_staged` gives a flushed staged
// copy its target name without replacing anything and syncs no folder; a temporary file that did
// not get the name (an equal file stood there) goes when `staged` is dropped. `flush_name` then
// syncs the folders of one named target up to the root as `persist` does, for a name that a
// flush of the whole file system could not vouch for.
Result<Persisted> name_staged(Staged& staged);
Result<void> flush_name(const Staged& staged, DurableFolders* durable);

// Removes a target this copy named that must not keep the name, from the folder it was named in,
// and syncs that folder so a power cut cannot bring it back. Best effort: the caller is already
// failing the copy.
void remove_named(const fs::path& target, const Persisted& named, platform::Fs& fs);

// Reads a persisted target back from the medium and answers whether it holds the staged bytes.
// The target is opened again from the destination root without following a link, so a copy whose
// folder was replaced by a link (or moved away) since it was staged is not where the user asked:
// that fails (with the link's refusal) rather than counting as verified.
// On a mismatch a target that this copy created is removed and its folder synced, so a known-bad
// file never keeps the real name and the next attempt copies again; a file that stood there
// before is left alone.
Result<bool> read_back_matches(const fs::path& target, const Persisted& persisted,
                               platform::Fs& fs = platform::real_fs());

// Renames `from` to `to` unless `to` exists (then false, nothing changed). Where the file system
// has no exclusive rename, a locked look-up then plain rename stands in, and only a name that is
// surely absent is renamed onto. For every write that must never replace a file.
Result<bool> rename_no_replace(const fs::path& from, const fs::path& to,
                               platform::Fs& fs = platform::real_fs());
// The same between names in two folders held open.
Result<bool> rename_no_replace_at(platform::Fs& fs, int from_dir, const fs::path& from, int to_dir,
                                  const fs::path& to);

// Accepts an existing regular file at `target` when its length is `size` and its content hash is
// `hash`; anything else (another file, a symbolic link, a folder) fails with kDifferentFileExists
// and is left untouched.
Result<std::string> reuse_existing(const fs::path& target, std::uint64_t size, std::string hash,
                                   platform::Fs& fs = platform::real_fs());

// Whether `hash_file` first drops the file's cached pages, so it reads the medium (the read-back
// check after a copy) rather than what the writer left in memory.
enum class ReadFrom { cache_allowed, medium };

// XXH3-128 of a file's content, read in chunks of at most 4 MiB.
Result<std::string> hash_file(const fs::path& path, ReadFrom from = ReadFrom::cache_allowed,
                              platform::Fs& fs = platform::real_fs());

}  // namespace vedeve::copy
