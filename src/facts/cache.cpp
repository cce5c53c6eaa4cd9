/*
 * Keeps capture records and face counts in two maps keyed by full path, with an optional database
 * behind them. load copies a root's saved rows into the maps, lookups read the maps alone, and the
 * record methods write the map first and then queue a row for the database. The database opens
 * through saved() on first need, and without it the maps work on their own.
 */
#include "facts/cache.hpp"

#include <cstdio>

#include "util/text.hpp"

namespace vedeve::filter {

// Works on the text alone: links are not followed and ".." stays as it is. "/a//b/./c/" becomes
// "/a/b/c", while "./a/./b" becomes "./a/b".
std::string path_key(const std::filesystem::path& p) {
    const std::string& s = p.native();
    bool absolute = !s.empty() && s[0] == '/';
    std::string out = absolute ? "/" : "";
    bool any = false;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t j = s.find('/', i);
        if (j == std::string::npos) j = s.size();
        std::string_view part(s.data() + i, j - i);
        i = j + 1;
        // Only a relative path's leading "." is a component.
        if (part.empty() || (part == "." && (absolute || any))) continue;
        if (any) out += '/';
        out += part;
        any = true;
    }
    return out;
}

// An absolute rel would replace root in this join, so rel has to be relative.
std::string full_path_key(const std::filesystem::path& root, std::string_view rel) {
    return path_key(root / std::filesystem::path(std::string(rel)));
}

std::shared_ptr<Cache> Cache::open(const std::filesystem::path& path) {
    auto cache = std::make_shared<Cache>();
    cache->path_ = path;
    return cache;
}

// The open is tried once; after a failure the pointer stays null for the life of the cache. The
// cache keeps ownership of the store.
facts::Saved* Cache::saved() {
    std::call_once(opened_, [this] {
        if (!path_) return;
        auto saved = facts::Saved::open(*path_);
        if (saved) {
            saved_ = std::move(*saved);
            return;
        }
        std::fprintf(stderr, "source facts: not saved between runs (%s)\n", saved.error().display().c_str());
        std::fflush(stderr);
    });
    return saved_.get();
}

void Cache::load(const std::filesystem::path& root) {
    auto* saved = this->saved();
    if (!saved) return;
    {
        auto loaded = loaded_.lock();
        // The root is marked before its rows are read, so a second caller returns at once, even
        // while the first is still reading.
        if (!loaded->insert(path_key(root)).second) return;
    }
    std::string root_text = util::lossy_utf8(root.native());
    auto rows = saved->load(root_text);
    // Both map locks are held together here, captures first; the other methods hold one map lock
    // at a time.
    auto captures = captures_.lock();
    auto faces = faces_.lock();
    // What this run already learnt is newer than the stored rows.
    for (auto& r : rows.captures)
        captures->try_emplace(full_path_key(root, r.rel), Entry<capture::Capture>{r.modified, r.size, std::move(r.capture)});
    for (auto& r : rows.faces)
        faces->try_emplace(full_path_key(root, r.rel), Entry<std::optional<std::uint32_t>>{r.modified, r.size, r.faces});
}

std::optional<capture::Capture> Cache::capture_of(const std::filesystem::path& root, const scan::ScannedFile& file) {
    std::string k = full_path_key(root, file.rel_path);
    auto map = captures_.lock();
    auto it = map->find(k);
    // An entry for a changed file counts as a miss and stays until a new record replaces it. Two
    // absent modification times compare equal, leaving the size to decide.
    if (it == map->end() || it->second.size != file.size || it->second.modified != file.modified) return std::nullopt;
    return it->second.fact;
}

void Cache::record_capture(const std::filesystem::path& root, const scan::ScannedFile& file,
                           const capture::Capture& c) {
    {
        auto map = captures_.lock();
        (*map)[full_path_key(root, file.rel_path)] = Entry<capture::Capture>{file.modified, file.size, c};
    }
    // The map lock is already released here, so lookups need not wait while the database is opened
    // or written.
    if (auto* saved = this->saved(); saved && saved->queue(facts::CaptureRow{facts::key(root, file), c})) saved->flush();
}

Cache::FaceLookup Cache::faces_of(const std::filesystem::path& root, const scan::ScannedFile& file) {
    std::string k = full_path_key(root, file.rel_path);
    auto map = faces_.lock();
    auto it = map->find(k);
    if (it == map->end() || it->second.size != file.size || it->second.modified != file.modified) return std::nullopt;
    // The outer optional is set even when the stored count is absent, which tells a hit without an
    // answer from a miss.
    return FaceLookup{it->second.fact};
}

void Cache::record_faces(const std::filesystem::path& root, const scan::ScannedFile& file,
                         std::optional<std::uint32_t> faces) {
    {
        auto map = faces_.lock();
        (*map)[full_path_key(root, file.rel_path)] = Entry<std::optional<std::uint32_t>>{file.modified, file.size, faces};
    }
    if (auto* saved = this->saved(); saved && saved->queue(facts::FaceRow{facts::key(root, file), faces})) saved->flush();
}

}  // namespace vedeve::filter
