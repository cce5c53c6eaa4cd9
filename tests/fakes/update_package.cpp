/*
 * Builds update packages and install folders for tests. The entry list is turned into a compressed
 * archive held in one string, with libarchive writing into a buffer sized beforehand; each
 * libarchive step that does not fully succeed ends in an exception, so a test gets a whole package
 * or none. A ready-made list for a good version can be passed on as it is, or altered first to
 * make a bad one. The install root helpers work on the real file system and report failures
 * through the exceptions of std::filesystem.
 */
#include "fakes/update_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "support/testkit.hpp"

namespace vedeve::fakes {
namespace {

// Anything but ARCHIVE_OK throws, warnings included, so an entry that libarchive would store only
// in part fails the test instead of slipping through.
void check(archive* a, int rc) {
    if (rc != ARCHIVE_OK) throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a));
}

mode_t type_of(PackageEntry::Kind kind) {
    switch (kind) {
        case PackageEntry::Kind::Folder: return AE_IFDIR;
        case PackageEntry::Kind::Symlink: return AE_IFLNK;
        case PackageEntry::Kind::CharDevice: return AE_IFCHR;
        case PackageEntry::Kind::Fifo: return AE_IFIFO;
        // A hardlink has no file type of its own: it is stored as a regular file, and the link
        // target set in make_package is what makes it a link.
        case PackageEntry::Kind::File:
        case PackageEntry::Kind::Hardlink: break;
    }
    return AE_IFREG;
}

}  // namespace

std::string make_package(const std::vector<PackageEntry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    check(a.get(), archive_write_set_format_pax_restricted(a.get()));
    check(a.get(), archive_write_add_filter_gzip(a.get()));
    // The memory writer needs its buffer up front: large enough for every entry, compressed or not.
    std::size_t need = 1 << 16;
    // The 2048 bytes per entry leave room for headers and padding on top of the data. Two files of
    // 100 bytes give 65536 + 2 * 2148 = 69832.
    for (const auto& e : entries) need += e.data.size() + 2048;
    std::string out(need, '\0');
    std::size_t used = 0;
    // libarchive keeps the addresses of the buffer and of the counter, so neither may move or be
    // resized until the archive is closed.
    check(a.get(), archive_write_open_memory(a.get(), out.data(), out.size(), &used));
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_filetype(entry.get(), type_of(e.kind));
        archive_entry_set_perm(entry.get(), e.mode);
        // The time is fixed, so entries do not depend on when the test runs.
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        if (e.kind == PackageEntry::Kind::Symlink) archive_entry_set_symlink(entry.get(), e.target.c_str());
        if (e.kind == PackageEntry::Kind::Hardlink) archive_entry_set_hardlink(entry.get(), e.target.c_str());
        if (e.kind == PackageEntry::Kind::CharDevice) archive_entry_set_rdev(entry.get(), makedev(1, 3));
        // The size goes into the header, so it has to be set before the header is written. Other
        // kinds carry no body, and their data is ignored.
        if (e.kind == PackageEntry::Kind::File) archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
        check(a.get(), archive_write_header(a.get(), entry.get()));
        // A short write counts as a failure as well as a negative result: both differ from the
        // full size.
        if (e.kind == PackageEntry::Kind::File && !e.data.empty() &&
            archive_write_data(a.get(), e.data.data(), e.data.size()) != static_cast<la_ssize_t>(e.data.size()))
            throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a.get()));
    }
    // Closing flushes what the gzip filter still holds, so the counter is final only after this;
    // trimming the buffer earlier would cut off the end.
    check(a.get(), archive_write_close(a.get()));
    out.resize(used);
    return out;
}

std::vector<PackageEntry> version_entries(const std::string& program, const std::string& program_bytes,
                                          const std::string& version) {
    // Only "bin" has a folder entry; the folders under "lib" and "share" are implied by the file
    // names, so an unpacker must create them itself.
    return {
        {"bin", PackageEntry::Kind::Folder, {}, 0755, {}},
        file_entry("bin/" + program, program_bytes, 0755),
        file_entry("lib/vusk-vedeve/libexample.so.1", "library bytes"),
        file_entry("share/vusk-vedeve/notes.txt", "0.2.8 resources\n"),
        file_entry("share/vusk-vedeve/version", version + "\n"),
    };
}

std::filesystem::path make_install_root(const std::filesystem::path& root, const std::string& version,
                                        const std::string& name, const std::filesystem::path& executable) {
    namespace fs = std::filesystem;
    const fs::path bin = root / "versions" / version / "bin";
    fs::create_directories(bin);
    const fs::path program = bin / name;
    if (executable.empty())
        testkit::write_file(program, "#!/bin/sh\necho " + version + "\n");
    else
        fs::copy_file(executable, program, fs::copy_options::overwrite_existing);
    // Replaces the mode with 0755, whether the program was written here or copied.
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    // The target is relative, so it resolves from the root's own folder. An existing "current"
    // makes this throw, hence one call per root.
    fs::create_directory_symlink(fs::path("versions") / version, root / "current");
    return program;
}

std::vector<std::string> version_folders(const std::filesystem::path& root) {
    std::vector<std::string> names;
    // The iteration order is unspecified, so the names are sorted below for tests to compare.
    // Plain files would be listed too, and a missing "versions" folder throws.
    for (const auto& e : std::filesystem::directory_iterator(root / "versions"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vedeve::fakes
