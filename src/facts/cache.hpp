// The source-facts cache: every file's capture record and every photo's face count, in memory
// for the life of the process and in "source-facts.db" across runs, so a second scan of an
// unchanged card reads nothing again. A fact is reused only while the file's size and
// modification time are unchanged. One instance per process, shared by the scan, events,
// warming and job start; thread-safe (labelled locks "filter cache" and "facts"). The file is
// opened on first use, not at start-up, so a program that never reads a card creates no cache
// folder. Nothing here fails: a cache that cannot be saved works in memory and says so once on
// standard error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "capture/record.hpp"
#include "facts/saved.hpp"
#include "scan/walk.hpp"
#include "util/sync.hpp"

namespace vedeve::filter {

class Cache {
public:
    // A cache saved in the database file at `path` (with its folder), opened on first use; in
    // memory only when that open fails.
    static std::shared_ptr<Cache> open(const std::filesystem::path& path);
    // A cache that is never saved.
    Cache() = default;
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // Fills the maps from the saved rows of `root`, once per root and run.
    void load(const std::filesystem::path& root);

    std::optional<capture::Capture> capture_of(const std::filesystem::path& root, const scan::ScannedFile& file);
    void record_capture(const std::filesystem::path& root, const scan::ScannedFile& file, const capture::Capture& c);

    // A hit carries the stored count, which may itself be absent (the analysis gave no answer).
    using FaceLookup = std::optional<std::optional<std::uint32_t>>;
    FaceLookup faces_of(const std::filesystem::path& root, const scan::ScannedFile& file);
    void record_faces(const std::filesystem::path& root, const scan::ScannedFile& file,
                      std::optional<std::uint32_t> faces);

    // The saved store, opening it on the first call; null when the file cannot be opened or the
    // cache is never saved.
    facts::Saved* saved();

private:
    template <class T>
    struct Entry {
        std::optional<scan::FileTime> modified;
        std::uint64_t size = 0;
        T fact;
    };
    using CaptureMap = std::unordered_map<std::string, Entry<capture::Capture>>;
    using FaceMap = std::unordered_map<std::string, Entry<std::optional<std::uint32_t>>>;

    std::optional<std::filesystem::path> path_;
    std::once_flag opened_;
    std::unique_ptr<facts::Saved> saved_;
    util::Guarded<CaptureMap> captures_{"filter cache"};
    util::Guarded<FaceMap> faces_{"filter cache"};
    util::Guarded<std::set<std::string>> loaded_{"filter cache"};
};

// A path as a text that compares component by component: repeated and trailing separators
// and "." components make no difference.
std::string path_key(const std::filesystem::path& p);
// The full path of a file of a source, as `path_key` text.
std::string full_path_key(const std::filesystem::path& root, std::string_view rel);

}  // namespace vedeve::filter
