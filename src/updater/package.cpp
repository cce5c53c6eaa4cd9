#include "updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

namespace vedeve::updater::package {
namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string unreadable(archive* a) {
    const char* why = archive_error_string(a);
    return std::string("The update package can't be read: ") + (why ? why : "unknown error");
}

}  // namespace

Result<std::string, std::string> clean_name(std::string_view name) {
    if (name.empty()) return Err(std::string("The update package holds an entry without a name"));
    if (name.front() == '/') return Err("The update package's entry " + quoted(name) + " has an absolute name");
    std::string clean;
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        std::string_view part = name.substr(at, end - at);
        if (part == "..") return Err("The update package's entry " + quoted(name) + " leaves its folder");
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

    archive_entry* entry = nullptr;
    for (;;) {
        int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Err(unreadable(a.get()));
        const char* raw = archive_entry_pathname(entry);
        const std::string shown = raw ? raw : "";
        auto name = TRY(clean_name(shown));
        if (archive_entry_hardlink(entry) || archive_entry_filetype(entry) == AE_IFLNK)
            return Err("The update package's entry " + quoted(shown) + " is a link");
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            if (!name.empty()) TRY(sink.folder(name));
            continue;
        }
        if (type != AE_IFREG)
            return Err("The update package's entry " + quoted(shown) + " is a device or special file");
        if (name.empty()) return Err("The update package's entry " + quoted(shown) + " is a file without a name");
        TRY(sink.begin_file(name, (archive_entry_perm(entry) & S_IXUSR) != 0));
        char buf[64 * 1024];
        for (;;) {
            la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
            if (n < 0) return Err(unreadable(a.get()));
            if (n == 0) break;
            TRY(sink.write(std::string_view(buf, static_cast<std::size_t>(n))));
        }
        TRY(sink.end_file());
    }
    return {};
}

}  // namespace vedeve::updater::package
