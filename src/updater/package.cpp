/*
 * Unpacks a gzip-compressed tar into a Sink and keeps package bytes in a File, which owns its
 * descriptor. Both read overloads set up a libarchive reader and differ in where its bytes come
 * from, memory or a descriptor; read_entries then does the shared walk over headers and data. A
 * header passes clean_name and the type checks before the Sink hears of it, and the first failure,
 * from libarchive or the Sink, ends the walk. File passes explicit offsets to the system, so a
 * package that was just written can be read without seeking.
 */
#include "updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vedeve::updater::package {
namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The text belongs to the archive, so it is copied here, before the reader is freed. Libarchive
// may have no text to give, and building a string from a null pointer would be undefined.
std::string unreadable(archive* a) {
    const char* why = archive_error_string(a);
    return std::string("The update package can't be read: ") + (why ? why : "unknown error");
}

// Reads the file from its start with pread, so the descriptor's own offset never matters.
struct FileSource {
    const File* file;
    std::uint64_t at = 0;
    char buf[64 * 1024];
};

// Libarchive calls this when it needs more input: a positive count hands over that much of buf, 0
// marks the end of the file, and -1 a failure described through archive_set_error. The buffer
// lives in FileSource because libarchive reads it after this function has returned.
la_ssize_t read_source(archive* a, void* data, const void** out) {
    auto* src = static_cast<FileSource*>(data);
    for (;;) {
        const ssize_t n = ::pread(src->file->fd(), src->buf, sizeof src->buf, static_cast<off_t>(src->at));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            archive_set_error(a, errno, "%s", std::strerror(errno));
            return -1;
        }
        src->at += static_cast<std::uint64_t>(n);
        *out = src->buf;
        return n;
    }
}

Result<void, std::string> read_entries(archive* a, Sink& sink);

}  // namespace

Result<std::unique_ptr<File>, std::string> File::create_in(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean that O_TMPFILE isn't supported here. Others, such as a missing folder or a
    // denied permission, skip the fallback and reach the message below.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = (folder / ".update-XXXXXX").string();
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return Err("Couldn't create the update's file in " + folder.string() + ": " + std::strerror(errno));
    return std::unique_ptr<File>(new File(fd, 0));
}

Result<std::unique_ptr<File>, std::string> File::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err("Couldn't open " + path.string() + ": " + std::strerror(errno));
    struct stat st {};
    // Opening a directory read-only succeeds, so the kind is checked on the descriptor itself. The
    // length is taken once, here, and becomes size().
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Err(path.string() + " is not a file");
    }
    return std::unique_ptr<File>(new File(fd, static_cast<std::uint64_t>(st.st_size)));
}

File::~File() { ::close(fd_); }

// size_ is both the stored length and the offset of the next write, so it moves by what pwrite
// accepted. If 60 of 100 bytes go in, size_ grows by 60 and the loop goes on with the remaining
// 40. After a failure the bytes already written stay counted.
Result<void, std::string> File::append(std::string_view chunk) {
    while (!chunk.empty()) {
        const ssize_t n = ::pwrite(fd_, chunk.data(), chunk.size(), static_cast<off_t>(size_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Err("Couldn't store the update: " + std::string(std::strerror(errno)));
        size_ += static_cast<std::uint64_t>(n);
        chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::string, std::string> clean_name(std::string_view name) {
    if (name.empty()) return Err(std::string("The update package holds an entry without a name"));
    if (name.front() == '/') return Err("The update package's entry " + in_quotes(name) + " has an absolute name");
    std::string clean;
    std::size_t at = 0;
    // Splits at slashes and rejoins the parts worth keeping: "./bin//x" gives ".", "bin", "" and
    // "x", hence "bin/x". A trailing slash leaves an empty last part, which is dropped.
    while (at <= name.size()) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(at, end - at);
        if (part == "..") return Err("The update package's entry " + in_quotes(name) + " leaves its folder");
        if (!part.empty() && part != ".") {
            if (!clean.empty()) clean += '/';
            clean += part;
        }
        at = end + 1;
    }
    return clean;
}

Result<void, std::string> read(std::string_view bytes, Sink& sink) {
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) return Err(std::string("The update package can't be read: out of memory"));
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return Err(unreadable(a.get()));
    return read_entries(a.get(), sink);
}

Result<void, std::string> read(const File& file, Sink& sink) {
    std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
    if (!a) return Err(std::string("The update package can't be read: out of memory"));
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    auto source = std::make_unique<FileSource>();
    source->file = &file;
    // No open or close callback is given: the descriptor stays the File's, and the caller must
    // keep that File alive during the read.
    if (archive_read_open(a.get(), source.get(), nullptr, read_source, nullptr) != ARCHIVE_OK)
        return Err(unreadable(a.get()));
    return read_entries(a.get(), sink);
}

namespace {

Result<void, std::string> read_entries(archive* a, Sink& sink) {
    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        // A warning on a header still leaves a usable entry. Warnings while reading data are
        // negative counts and fail the package below.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Err(unreadable(a));
        const char* raw = archive_entry_pathname(entry);
        const std::string shown = raw ? raw : "";
        auto name = TRY(clean_name(shown));
        // Tar hard links can carry the type of a regular file, so the link target is tested as
        // well as the type, and before regular files are let through.
        if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK)
            return Err("The update package's entry " + in_quotes(shown) + " is a link");
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            // The package's top folder cleans to an empty name and is skipped, since a Sink is
            // never given one.
            if (!name.empty()) TRY(sink.folder(name));
            continue;
        }
        if (type != AE_IFREG)
            return Err("The update package's entry " + in_quotes(shown) + " is a device or special file");
        if (name.empty()) return Err("The update package's entry " + in_quotes(shown) + " is a file without a name");
        // Of the permissions, just the owner's execute bit reaches the Sink: 0755 gives true, 0644
        // false. If reading or writing fails after this call, end_file is not called, so a Sink
        // must cope with a file left open.
        TRY(sink.begin_file(name, (archive_entry_perm(entry) & S_IXUSR) != 0));
        char buf[64 * 1024];
        for (;;) {
            la_ssize_t n = archive_read_data(a, buf, sizeof buf);
            if (n < 0) return Err(unreadable(a));
            if (n == 0) break;
            TRY(sink.write(std::string_view(buf, static_cast<std::size_t>(n))));
        }
        TRY(sink.end_file());
    }
    return {};
}

}  // namespace
}  // namespace vedeve::updater::package
