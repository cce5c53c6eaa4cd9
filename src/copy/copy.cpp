#include "copy/copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/cache_write.hpp"
#include "util/hash.hpp"
#include "util/ids.hpp"

namespace vedeve::copy {
namespace {

using platform::Fs;

constexpr int kTempNameAttempts = 100;

error::AppError different_file() {
    return error::AppError(error::IoError::custom(std::string(kDifferentFileExists)));
}

// A read-only descriptor closed on every path out.
class ReadHandle {
public:
    ReadHandle(Fs& fs, int fd) : fs_(fs), fd_(fd) {}
    ~ReadHandle() { (void)fs_.close(fd_); }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    int fd() const { return fd_; }

private:
    Fs& fs_;
    int fd_;
};

constexpr std::string_view kTempPrefix = ".vusk-";
constexpr std::string_view kTempSuffix = ".vuskpart";
constexpr std::size_t kOwnerLength = 8;

std::string temp_name(std::string_view owner) {
    std::string name(kTempPrefix);
    if (!owner.empty()) name.append(owner).append("-");
    return name.append(util::random_alphanumeric(6)).append(kTempSuffix);
}

// Whether `name` is a temporary file name of `owner`: ".vusk-{owner}-XXXXXX.vuskpart".
bool owned_temp_name(std::string_view name, std::string_view owner) {
    const std::string head = std::string(kTempPrefix) + std::string(owner) + "-";
    return name.size() == head.size() + 6 + kTempSuffix.size() && name.starts_with(head) && name.ends_with(kTempSuffix);
}

// Opens the target's folder below `root`, making the missing folders; `root` must already be a
// folder, and nothing on the way may be a link.
Result<platform::OpenedFolder> open_target_folder(Fs& fs, const fs::path& folder, const fs::path& root) {
    const fs::path norm_root = root.empty() ? fs::path(".") : root.lexically_normal();
    const fs::path rel = folder.lexically_normal().lexically_relative(norm_root);
    if (rel.empty() || *rel.begin() == "..") return fail(kUnsafeTargetPath);
    return TRY(platform::open_folder_beneath(fs, norm_root, rel, platform::MissingFolders::create));
}

// One read buffer fitted to a file of `size` bytes, at most one chunk. Left uninitialised: every
// byte used was read first, and zeroing a whole chunk for each small photo costs more than its copy.
std::unique_ptr<char[]> read_buffer(std::uint64_t size, std::size_t& length) {
    length = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, kChunkSize));
    return std::make_unique_for_overwrite<char[]>(length);
}

// The bytes just read are the source's only when it kept its length and modification time
// throughout: a file still being written, or rewritten in place, would otherwise be staged half old
// and half new, and its hash would vouch for a copy that matches no version of it.
Result<void> unchanged_while_read(Fs& fs, int fd, const struct stat& before, std::uint64_t read_total) {
    if (!S_ISREG(before.st_mode)) return {};
    const struct stat after = TRY(fs.fstat(fd));
    const bool same = read_total == static_cast<std::uint64_t>(before.st_size) && after.st_size == before.st_size &&
                      after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
    if (!same) return fail(kSourceChanged);
    return {};
}

// A file without a name where the file system allows it: a quit, crash or power cut can't leave
// it behind, and `persist` names it without replacing anything. Elsewhere a hidden temporary name
// that `remove_leftovers` finds again.
Result<TempFile> create_temp(Fs& fs, const std::shared_ptr<const platform::HeldFolder>& folder,
                             std::string_view owner) {
    auto anonymous = fs.open_anonymous_at(folder->fd(), 0666);
    if (anonymous) return TempFile(folder, fs::path(), *anonymous);
    if (!platform::anonymous_files_unsupported(anonymous.error())) return Err(std::move(anonymous).error());
    for (int attempt = 0;; ++attempt) {
        const std::string name = temp_name(owner);
        auto fd = fs.open_at(folder->fd(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd) return TempFile(folder, folder->path() / name, *fd);
        if (fd.error().code != EEXIST || attempt + 1 >= kTempNameAttempts)
            return Err(std::move(fd).error());
    }
}

Result<void> write_all(Fs& fs, int fd, const char* data, std::size_t len) {
    while (len > 0) {
        std::size_t n = TRY(fs.write(fd, data, len));
        if (n == 0) return fail_io(EIO);
        data += n;
        len -= n;
    }
    return {};
}

Result<void> flush_to_medium(Fs& fs, int fd) {
    for (;;) {
        auto r = fs.fsync(fd);
        if (r) return {};
        if (r.error().code != EINTR) return Err(std::move(r).error());
    }
}

// After the final rename: the target's folder holds a new entry, and any folder between it and the
// destination root may hold one not yet on the medium, made by this copy or by another copy that
// runs beside it on the same destination. Syncing a folder makes every entry it holds durable, so
// the climb goes on only while the folder just synced may itself be unknown to its parent.
Result<void> sync_folders_to_root(const Staged& staged, DurableFolders* durable) {
    Fs& fs = staged.temp.fs();
    const fs::path root = staged.root.empty() ? fs::path(".") : staged.root.lexically_normal();
    fs::path folder = staged.target.parent_path().lexically_normal();
    if (folder.empty()) folder = ".";
    std::size_t below_root = 0;  // folders between the target's and the root
    for (const auto& part : folder.lexically_relative(root))
        if (part != ".") ++below_root;
    const auto made_here = [&](const fs::path& f) {
        for (const auto& made : staged.created_folders)
            if (made.lexically_normal() == f) return true;
        return false;
    };
    std::vector<fs::path> now_durable;
    for (std::size_t up = 0;; ++up) {
        // The folder that holds the new name is the one held open, wherever its path leads now.
        if (up == 0 && staged.folder) {
            TRY(flush_to_medium(fs, staged.folder->fd()));
        } else {
            TRY(platform::sync_folder(fs, folder));
        }
        if (up == below_root) break;
        if (durable && durable->contains(folder) && !made_here(folder)) break;
        now_durable.push_back(folder);
        folder = folder.parent_path();
        if (folder.empty()) folder = ".";
    }
    if (durable) durable->add(now_durable);
    return {};
}

std::mutex& fallback_rename_lock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// For file systems without an exclusive rename: the check and the plain rename are one step
// with respect to every other rename of this process (other processes are not covered).
Result<bool> rename_without_exclusive_rename(Fs& fs, const fs::path& from, const fs::path& to) {
    std::lock_guard lock(fallback_rename_lock());
    auto existing = fs.stat(to, false);
    if (existing) return false;
    // Only a name that is surely free may be renamed onto; an unreadable entry may be a file.
    if (existing.error().code != ENOENT) return Err(std::move(existing).error());
    TRY(fs.rename(from, to));
    return true;
}

Result<bool> rename_without_exclusive_rename_at(Fs& fs, int from_dir, const fs::path& from, int to_dir,
                                                const fs::path& to) {
    std::lock_guard lock(fallback_rename_lock());
    auto existing = fs.stat_at(to_dir, to);
    if (existing) return false;
    if (existing.error().code != ENOENT) return Err(std::move(existing).error());
    TRY(fs.rename_at(from_dir, from, to_dir, to));
    return true;
}

Result<std::string> hash_open_file(Fs& fs, int fd, ReadFrom from) {
    ReadHandle file(fs, fd);
    if (from == ReadFrom::medium) TRY(fs.drop_cache(file.fd()));
    const struct stat meta = TRY(fs.fstat(file.fd()));
    std::size_t length = 0;
    auto buffer = read_buffer(static_cast<std::uint64_t>(meta.st_size), length);
    util::Xxh3Stream hasher;
    for (;;) {
        std::size_t n = TRY(fs.read(file.fd(), buffer.get(), length));
        if (n == 0) break;
        hasher.update(buffer.get(), n);
    }
    return hasher.hex();
}

// `reuse_existing` for a name in a held folder.
Result<std::string> reuse_existing_at(const platform::HeldFolder& folder, const fs::path& name, std::uint64_t size,
                                      std::string hash) {
    Fs& fs = folder.fs();
    const struct stat meta = TRY(fs.stat_at(folder.fd(), name));
    if (!S_ISREG(meta.st_mode) || static_cast<std::uint64_t>(meta.st_size) != size) return Err(different_file());
    const int fd = TRY(fs.open_at(folder.fd(), name, O_RDONLY | O_NOFOLLOW, 0));
    std::string existing = TRY(hash_open_file(fs, fd, ReadFrom::cache_allowed));
    if (existing != hash) return Err(different_file());
    return hash;
}

}  // namespace

TempFile::TempFile(TempFile&& other) noexcept
    : fs_(other.fs_), folder_(std::move(other.folder_)), path_(std::move(other.path_)), fd_(other.fd_),
      owned_(other.owned_) {
    other.fd_ = -1;
    other.owned_ = false;
}

TempFile::~TempFile() {
    close();
    if (owned_ && !path_.empty()) (void)fs_->unlink_at(folder_->fd(), path_.filename());
}

void TempFile::close() {
    if (fd_ >= 0) (void)fs_->close(fd_);
    fd_ = -1;
}

std::string temp_owner(std::string_view job_id) { return std::string(job_id.substr(0, kOwnerLength)); }

Result<std::size_t> remove_leftovers(const fs::path& folder, std::string_view owner, platform::Fs& fs) {
    if (owner.empty()) return std::size_t{0};
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (ec.value() == ENOENT || ec.value() == ENOTDIR) return std::size_t{0};
        return fail_io(ec.value());
    }
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (owned_temp_name(it->path().filename().string(), owner)) found.push_back(it->path());
    }
    if (ec) return fail_io(ec.value());
    std::size_t removed = 0;
    for (const auto& path : found) {
        // Only a plain file: a link or folder of that name is not one of ours.
        auto meta = fs.stat(path, false);
        if (!meta || !S_ISREG(meta->st_mode)) continue;
        auto gone = fs.unlink(path);
        if (gone) {
            ++removed;
        } else if (gone.error().code != ENOENT) {
            return Err(std::move(gone).error());
        }
    }
    return removed;
}

Result<Staged> stage(const fs::path& source, const fs::path& target, const fs::path& root,
                     std::atomic<std::uint64_t>& counter, platform::Fs& fs, std::string_view owner, Flush flush) {
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    auto opened = TRY(open_target_folder(fs, folder, root));
    auto held = std::make_shared<const platform::HeldFolder>(std::move(opened.folder));

    // A source file that became a link since it was listed would copy whatever it leads to.
    auto source_fd = fs.open(source, O_RDONLY | O_NOFOLLOW, 0);
    if (!source_fd && source_fd.error().code == ELOOP) return fail(platform::link_refusal(source));
    ReadHandle src(fs, TRY(std::move(source_fd)));
    const struct stat meta = TRY(fs.fstat(src.fd()));
    const std::uint64_t size = static_cast<std::uint64_t>(meta.st_size);

    TempFile temp = TRY(create_temp(fs, held, owner));
    std::size_t length = 0;
    auto buffer = read_buffer(size, length);
    util::Xxh3Stream hasher;
    std::uint64_t read_total = 0;
    for (;;) {
        std::size_t n = TRY(fs.read(src.fd(), buffer.get(), length));
        if (n == 0) break;
        hasher.update(buffer.get(), n);
        TRY(write_all(fs, temp.fd(), buffer.get(), n));
        counter.fetch_add(n);
        read_total += n;
    }
    TRY(unchanged_while_read(fs, src.fd(), meta, read_total));
    TRY(fs.set_modified(temp.fd(), meta.st_mtim));
    if (flush == Flush::now) TRY(flush_to_medium(fs, temp.fd()));
    return Staged{std::move(temp), target, root, std::move(held), hasher.hex(), size, std::move(opened.created)};
}

Result<void> flush_staged(Staged& staged) { return flush_to_medium(staged.temp.fs(), staged.temp.fd()); }

Result<bool> rename_no_replace_at(platform::Fs& fs, int from_dir, const fs::path& from, int to_dir,
                                  const fs::path& to) {
    auto renamed = fs.rename_noreplace_at(from_dir, from, to_dir, to);
    if (renamed) return true;
    if (renamed.error().code == EEXIST) return false;
    if (platform::exclusive_rename_unsupported(renamed.error()))
        return rename_without_exclusive_rename_at(fs, from_dir, from, to_dir, to);
    return Err(std::move(renamed).error());
}

Result<bool> rename_no_replace(const fs::path& from, const fs::path& to, platform::Fs& fs) {
    auto renamed = fs.rename_noreplace(from, to);
    if (renamed) return true;
    if (renamed.error().code == EEXIST) return false;
    if (platform::exclusive_rename_unsupported(renamed.error()))
        return rename_without_exclusive_rename(fs, from, to);
    return Err(std::move(renamed).error());
}

bool DurableFolders::contains(const fs::path& folder) const {
    std::lock_guard lock(m_);
    return folders_.count(folder) > 0;
}

void DurableFolders::add(const std::vector<fs::path>& folders) {
    std::lock_guard lock(m_);
    folders_.insert(folders.begin(), folders.end());
}

namespace {

// Names a file without a name: linking fails on an existing target, so nothing is replaced.
Result<bool> link_no_replace(TempFile& temp, const platform::HeldFolder& folder, const fs::path& to) {
    auto linked = temp.fs().link_fd_at(temp.fd(), folder.fd(), to);
    if (linked) return true;
    if (linked.error().code == EEXIST) return false;
    return Err(std::move(linked).error());
}

}  // namespace

Result<std::string> persist(Staged staged, DurableFolders* durable) {
    return TRY(persist_reporting(std::move(staged), durable)).hash;
}

Result<Persisted> persist_reporting(Staged staged, DurableFolders* durable) {
    auto named = TRY(name_staged(staged));
    if (named.created) TRY(sync_folders_to_root(staged, durable));
    return named;
}

Result<Persisted> name_staged(Staged& staged) {
    Fs& fs = staged.temp.fs();
    const platform::HeldFolder& folder = *staged.folder;
    const fs::path name = staged.target.filename();
    bool renamed = false;
    if (staged.temp.anonymous()) {
        renamed = TRY(link_no_replace(staged.temp, folder, name));
        staged.temp.close();  // an unnamed file goes with its descriptor
    } else {
        staged.temp.close();  // the data was flushed before the name
        renamed = TRY(rename_no_replace_at(fs, folder.fd(), staged.temp.path().filename(), folder.fd(), name));
    }
    // A target that exists is accepted only with the same content; the temporary file goes with
    // `staged`.
    if (!renamed)
        return Persisted{TRY(reuse_existing_at(folder, name, staged.size, staged.hash)), false, staged.folder,
                         staged.root};
    staged.temp.release();
    return Persisted{staged.hash, true, staged.folder, staged.root};
}

Result<void> flush_name(const Staged& staged, DurableFolders* durable) { return sync_folders_to_root(staged, durable); }

void remove_named(const fs::path& target, const Persisted& named, platform::Fs& fs) {
    if (!named.folder) return;
    if (!fs.unlink_at(named.folder->fd(), target.filename())) return;
    // The removal must be durable too, or a power cut could bring the file back.
    (void)fs.fsync(named.folder->fd());
}

Result<bool> read_back_matches(const fs::path& target, const Persisted& persisted, platform::Fs& fs) {
    // Opened afresh from the root: the copy counts only where the user asked for it.
    const fs::path root = persisted.root.empty() ? fs::path(".") : persisted.root.lexically_normal();
    const fs::path rel = target.parent_path().lexically_normal().lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return fail(kUnsafeTargetPath);
    auto opened = TRY(platform::open_folder_beneath(fs, root, rel));
    auto fd = fs.open_at(opened.folder.fd(), target.filename(), O_RDONLY | O_NOFOLLOW, 0);
    if (!fd && fd.error().code == ELOOP) return fail(platform::link_refusal(target));
    const int opened_fd = TRY(std::move(fd));
    auto back = TRY(hash_open_file(fs, opened_fd, ReadFrom::medium));
    if (back == persisted.hash) return true;
    if (persisted.created) remove_named(target, persisted, fs);
    return false;
}

Result<std::string> reuse_existing(const fs::path& target, std::uint64_t size, std::string hash,
                                   platform::Fs& fs) {
    // Not following links: a link at the target could lead back to the card itself.
    const struct stat meta = TRY(fs.stat(target, false));
    if (!S_ISREG(meta.st_mode) || static_cast<std::uint64_t>(meta.st_size) != size)
        return Err(different_file());
    std::string existing = TRY(hash_file(target, ReadFrom::cache_allowed, fs));
    if (existing != hash) return Err(different_file());
    return hash;
}

Result<std::string> hash_file(const fs::path& path, ReadFrom from, platform::Fs& fs) {
    return hash_open_file(fs, TRY(fs.open(path, O_RDONLY, 0)), from);
}

}  // namespace vedeve::copy
