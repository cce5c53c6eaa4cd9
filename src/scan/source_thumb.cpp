/*
 * Answers a thumbnail request in two stages. The requested path is first checked by its text
 * against the source; the file's status then yields a cache name, and a picture is rendered when
 * no regular file has that name. As the status is part of the name, a cached file is not compared
 * with its source again.
 */
#include "scan/source_thumb.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "media/preview.hpp"
#include "platform/cache_write.hpp"
#include "util/hash.hpp"
#include "util/text.hpp"

namespace vedeve::scan {

namespace fs = std::filesystem;

namespace {

// A path's components as a lexical comparison sees them: the root, then each name; repeated
// separators, a trailing separator and "." pieces after the first say nothing and are dropped.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
        std::string text = part.string();
        if (text.empty() || (text == "." && !out.empty())) continue;
        out.push_back(std::move(text));
    }
    return out;
}

// Splits at both separators, so "a\..\b" is caught although a POSIX path treats it as a single
// name. A piece must equal ".." exactly: "a..b" passes.
bool has_parent_piece(std::string_view rel_path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = rel_path.find_first_of("/\\", start);
        if (rel_path.substr(start, end == std::string_view::npos ? end : end - start) == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

}  // namespace

Result<fs::path> thumb_source_path(std::string_view source, std::string_view rel_path) {
    const fs::path root(source);
    fs::path joined = root / fs::path(rel_path);
    if (has_parent_piece(rel_path)) return fail(kNotOnSource);
    const auto root_parts = components(root);
    const auto joined_parts = components(joined);
    // The size test must come first, since std::equal reads as many joined parts as the root has.
    // Comparing whole components keeps "/cards/AB/x" from passing as part of "/cards/A", which a
    // plain text prefix would allow.
    if (joined_parts.size() < root_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), joined_parts.begin()))
        return fail(kNotOnSource);
    return joined;
}

fs::path source_thumbs_folder(const fs::path& previews) { return previews / "source-thumbs"; }

std::string source_thumb_key(const fs::path& file, const struct stat& st) {
    const long long seconds = st.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(st.st_mtim.tv_sec);
    return util::lossy_utf8(file.native()) + "|" + std::to_string(static_cast<std::uint64_t>(st.st_size)) + "|" +
           std::to_string(seconds);
}

Result<fs::path> source_thumb(platform::Fs& fs, const fs::path& file, std::optional<media::Kind> kind,
                              const fs::path& folder) {
    const struct stat source = TRY(fs.stat(file, true));
    // Hashing gives a name of fixed length without separators, whatever the length of the path in
    // the key.
    fs::path thumb = folder / (util::xxh3_64_hex(source_thumb_key(file, source)) + ".jpg");
    // A cached thumbnail is trusted unread: it was written whole or not at all.
    if (auto cached = fs.stat(thumb, true); cached && S_ISREG(cached->st_mode)) return thumb;

    // Rendered before the folder is created, so a file that can't be rendered leaves nothing on
    // disk.
    const media::Preview preview =
        TRY(media::render_preview(file.string(), kind, kSourceThumbSide, kSourceThumbQuality, 0.0f, 0));
    TRY(platform::create_folders(fs, folder));
    TRY(platform::write_file_safely(fs, thumb, preview.jpeg));
    return thumb;
}

}  // namespace vedeve::scan
