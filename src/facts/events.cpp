/*
 * Splits a source's shots into events wherever the pause between two shots is longer than a given
 * gap, and writes the result as JSON. group_events gives each shot one capture, sorts the shots by
 * time and walks them once, adding each to the newest event or opening another. Totals per event
 * and per camera grow during that walk; thumbnails, camera order and the list of undated files are
 * settled after it.
 */
#include "facts/events.hpp"

#include <algorithm>

#include "filter/keep.hpp"
#include "media/kind.hpp"

namespace vedeve::filter {

namespace {

constexpr std::size_t kUndatedListed = 50;

// A file with no capture record does not count as modified.
bool is_modified(const Captures& captures, const std::string& rel) {
    auto it = captures.find(rel);
    return it != captures.end() && it->second.source == capture::Source::Modified;
}

}  // namespace

SourceEvents group_events(const std::vector<scan::ScannedFile>& files, const Captures& captures,
                          std::int64_t gap_secs) {
    SourceEvents out;
    out.gap_secs = gap_secs;
    std::vector<std::optional<media::Kind>> kinds;
    kinds.reserve(files.size());
    // Runs parallel to files, so a shot's member index fits both.
    for (const auto& f : files) kinds.push_back(media::classify(f.rel_path));

    struct Dated {
        capture::Capture capture;
        Shot shot;
    };
    std::vector<Dated> dated;
    for (auto& shot : shots(files)) {
        // A shot without a capture joins no event and adds nothing to the camera counts. The
        // capture is worked out before the shot is moved, since it reads the members.
        if (auto c = shot_capture(shot.members, files, captures)) dated.push_back({std::move(*c), std::move(shot)});
    }
    // The walk below compares each shot only with the one before it, so it needs ascending times.
    // The key settles equal times.
    std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
        if (a.capture.at != b.capture.at) return a.capture.at < b.capture.at;
        return a.shot.key < b.shot.key;  // byte order; a prefix comes first
    });

    std::vector<std::vector<std::size_t>> candidates;  // per event: thumbnail candidates
    std::int64_t previous = 0;
    for (const auto& d : dated) {
        std::int64_t t = d.capture.at;
        // Sorted times never go back, so the pause is a non-negative difference (taken unsigned,
        // which holds even across the whole 64-bit range).
        std::uint64_t pause = static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(previous);
        // With a gap of 3600, shots at 1000, 4600 and 8201 make two events: the pause of 3600 is
        // not over the gap, the pause of 3601 is. A negative gap gives each shot its own event,
        // and testing it first keeps it from turning into a huge unsigned number. For the first
        // shot the pause means nothing, and the empty list decides.
        bool opens = out.events.empty() || gap_secs < 0 || pause > static_cast<std::uint64_t>(gap_secs);
        if (opens) {
            Event e;
            e.id = out.events.size();
            e.start = e.end = t;
            out.events.push_back(std::move(e));
            // Grows together with out.events, so back() of both is the same event and index i
            // matches later.
            candidates.emplace_back();
        }
        previous = t;
        Event& e = out.events.back();
        e.end = t;
        const std::string camera = d.capture.camera.value_or("");
        // An event lists only named cameras, in order of first use, while the overall counts below
        // also keep an entry for the empty name.
        if (!camera.empty() && std::find(e.cameras.begin(), e.cameras.end(), camera) == e.cameras.end())
            e.cameras.push_back(camera);
        std::optional<std::size_t> jpeg, raw;
        // Counts go by file, not by shot: a shot of one JPEG and one raw file adds 2 to files and
        // photos, and 1 each to raw and jpeg.
        for (std::size_t m : d.shot.members) {
            const auto& kind = kinds[m];
            e.files += 1;
            e.bytes += files[m].size;
            if (kind == media::Kind::Jpeg || kind == media::Kind::Raw || kind == media::Kind::Image) e.photos += 1;
            if (kind == media::Kind::Raw) e.raw += 1;
            if (kind == media::Kind::Jpeg) e.jpeg += 1;
            if (media::is_video(files[m].rel_path)) e.videos += 1;
            if (is_modified(captures, files[m].rel_path)) e.undated += 1;
            auto it = std::find_if(out.cameras.begin(), out.cameras.end(),
                                   [&](const CameraCount& c) { return c.name == camera; });
            if (it == out.cameras.end()) out.cameras.push_back({camera, 1});
            else it->files += 1;
            if (!jpeg && kind == media::Kind::Jpeg) jpeg = m;
            if (!raw && kind == media::Kind::Raw) raw = m;
        }
        // Each shot offers at most one thumbnail, its first JPEG or else its first raw file; a
        // shot with neither offers none.
        if (jpeg || raw) candidates.back().push_back(jpeg ? *jpeg : *raw);
    }
    for (std::size_t i = 0; i < out.events.size(); ++i) {
        const auto& c = candidates[i];
        if (!c.empty()) out.events[i].thumbs.push_back(files[c.front()].rel_path);
        // The first and last candidates in time stand for the event; the size check keeps a single
        // candidate from being listed twice.
        if (c.size() >= 2) out.events[i].thumbs.push_back(files[c.back()].rel_path);
    }
    std::stable_sort(out.cameras.begin(), out.cameras.end(), [](const CameraCount& a, const CameraCount& b) {
        if (a.files != b.files) return a.files > b.files;
        return a.name < b.name;
    });
    // Goes over all the files, including those whose shot joined no event, so this total can
    // exceed the sum over the events. With 60 such files the count is 60 and the list stops at 50.
    for (const auto& f : files) {
        if (!is_modified(captures, f.rel_path)) continue;
        out.undated += 1;
        if (out.undated_files.size() < kUndatedListed) out.undated_files.push_back(f.rel_path);
    }
    return out;
}

// Keeps the order set by group_events: events by time, cameras by file count. "undated" is the
// full count, so it can be larger than the length of "undatedFiles".
json::Json to_json(const SourceEvents& s) {
    json::Json events = json::Json::array();
    for (const auto& e : s.events) {
        json::Json j = json::Json::object();
        j["id"] = e.id;
        j["start"] = e.start;
        j["end"] = e.end;
        j["files"] = e.files;
        j["bytes"] = e.bytes;
        j["photos"] = e.photos;
        j["raw"] = e.raw;
        j["jpeg"] = e.jpeg;
        j["videos"] = e.videos;
        j["undated"] = e.undated;
        j["thumbs"] = e.thumbs;
        j["cameras"] = e.cameras;
        events.push_back(std::move(j));
    }
    json::Json cameras = json::Json::array();
    for (const auto& c : s.cameras) {
        json::Json j = json::Json::object();
        j["name"] = c.name;
        j["files"] = c.files;
        cameras.push_back(std::move(j));
    }
    json::Json out = json::Json::object();
    out["events"] = std::move(events);
    out["cameras"] = std::move(cameras);
    out["undated"] = s.undated;
    out["undatedFiles"] = s.undated_files;
    out["gapSecs"] = s.gap_secs;
    return out;
}

}  // namespace vedeve::filter
