// The saved half of the source-facts cache: the SQLite file "source-facts.db" with one row per
// file's capture record and per photo's face count, keyed by source root and relative path, and
// the rows waiting to be written. Two labelled locks ("facts"): the pending rows and the
// connection, never held together. Thread-safe; problems become "source facts: " lines on
// standard error and never reach a caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/record.hpp"
#include "db/sqlite.hpp"
#include "scan/walk.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::facts {

// The identity of one file's facts as stored.
struct Key {
    std::string root;
    std::string rel;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;  // nanoseconds since 1970; none before 1970 or too large
};

Key key(const std::filesystem::path& root, const scan::ScannedFile& file);

struct CaptureRow {
    Key key;
    capture::Capture capture;
};
struct FaceRow {
    Key key;
    std::optional<std::uint32_t> faces;
};

struct Pending {
    std::vector<CaptureRow> captures;
    std::vector<FaceRow> faces;
};

// A stored row as read back: the relative path, the size and the modification time as the walk
// reports it.
struct StoredCapture {
    std::string rel;
    std::uint64_t size = 0;
    std::optional<scan::FileTime> modified;
    capture::Capture capture;
};
struct StoredFaces {
    std::string rel;
    std::uint64_t size = 0;
    std::optional<scan::FileTime> modified;
    std::optional<std::uint32_t> faces;
};

class Saved {
public:
    // Rows per table kept by the trim, and the pending rows that trigger a write.
    static constexpr std::int64_t kMaxRows = 300000;
    static constexpr std::size_t kFlushAt = 500;

    // Opens (creating) the file and its tables; the error text is the one the caller prints.
    static Result<std::unique_ptr<Saved>> open(const std::filesystem::path& path);

    struct Loaded {
        std::vector<StoredCapture> captures;
        std::vector<StoredFaces> faces;
    };
    // The stored rows of one root; a failed read of one table gives none of its rows.
    Loaded load(std::string_view root);

    // Queue a row; true when its list now holds kFlushAt rows or more.
    bool queue(CaptureRow row);
    bool queue(FaceRow row);

    // Writes every pending row in one transaction and trims both tables.
    void flush();

private:
    explicit Saved(db::Connection conn) : conn_("facts", std::move(conn)) {}
    util::Guarded<Pending> pending_{"facts"};
    util::Guarded<db::Connection> conn_;
};

// Nanoseconds since 1970 as the walk's time; none for a negative value.
std::optional<scan::FileTime> file_time_of(std::optional<std::int64_t> nanos);

}  // namespace vedeve::facts
