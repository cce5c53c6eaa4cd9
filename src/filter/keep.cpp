/*
 * Decides for each scanned file whether it stays. Files are first grouped into shots; each shot
 * gets one merged capture record and has to pass the capture tests and then the people test as a
 * whole, and only then is the file type tested member by member. Members are indexes into the
 * files vector, so the same, unchanged vector has to be used throughout. gather() calls the same
 * functions to choose the shots worth a face count.
 */
#include "filter/keep.hpp"

#include "media/kind.hpp"
#include "media/shot.hpp"

namespace vedeve::filter {
namespace {

// A lower rank wins in shot_capture(): a modification time counts only when no member has a better
// source.
int source_rank(capture::Source s) {
    switch (s) {
        case capture::Source::Exif: return 0;
        case capture::Source::Video: return 1;
        case capture::Source::Modified: return 2;
    }
    return 2;
}

bool within(const TimeRange& r, std::int64_t t) { return r.from <= t && t <= r.to; }

// The people filter: whether a shot with this face count stays. No answer keeps the shot.
bool passes_people(People people, const std::optional<std::uint32_t>& count) {
    if (!count) return true;
    if (people == People::With) return *count > 0;
    if (people == People::Without) return *count == 0;
    return true;
}

bool type_kept(FileTypes types, const std::optional<media::Kind>& kind) {
    switch (types) {
        case FileTypes::All: return true;
        case FileTypes::Raw: return kind == media::Kind::Raw;
        case FileTypes::Jpeg: return kind == media::Kind::Jpeg || kind == media::Kind::Image;
    }
    return false;
}

}  // namespace

std::vector<Shot> shots(const std::vector<scan::ScannedFile>& files) {
    std::vector<Shot> out;
    std::unordered_map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string key = media::shot_key(files[i].rel_path);
        // An existing entry is left alone, so it->second is the shot's place in out either way.
        // Files with keys a, b, a give shot a with members 0 and 2, then b with 1.
        auto [it, fresh] = position.try_emplace(key, out.size());
        if (fresh) out.push_back(Shot{std::move(key), {}});
        out[it->second].members.push_back(i);
    }
    return out;
}

std::optional<capture::Capture> shot_capture(
    const std::vector<std::size_t>& members, const std::vector<scan::ScannedFile>& files,
    const std::unordered_map<std::string, capture::Capture>& captures) {
    const capture::Capture* best = nullptr;
    const capture::Capture* with_camera = nullptr;
    for (std::size_t idx : members) {
        auto it = captures.find(files[idx].rel_path);
        if (it == captures.end()) continue;
        const capture::Capture& c = it->second;
        // EXIF at 500 beats video at 300; of two EXIF times, 500 and 480, the earlier 480 wins.
        if (!best || source_rank(c.source) < source_rank(best->source) ||
            (c.source == best->source && c.at < best->at))
            best = &c;
        // The camera comes from the first member that names one, which may not be the file that
        // gave the time.
        if (!with_camera && c.camera) with_camera = &c;
    }
    if (!best) return std::nullopt;
    capture::Capture out{best->at, best->source, std::nullopt};
    if (with_camera) out.camera = with_camera->camera;
    return out;
}

bool passes_capture(const Filters& filters, const std::optional<capture::Capture>& capture) {
    if (!filters.events && !filters.range && !filters.cameras) return true;
    if (!capture) return false;
    const std::int64_t t = capture->at;
    if (filters.events) {
        bool in_event = false;
        for (const auto& e : *filters.events) in_event = in_event || within(e, t);
        if (!in_event) return false;
    }
    if (filters.range && !within(*filters.range, t)) return false;
    if (!filters.cameras) return true;
    // Shots without a camera are matched by an empty name in the list.
    const std::string camera = capture->camera.value_or(std::string());
    for (const auto& name : *filters.cameras)
        if (name == camera) return true;
    return false;
}

std::vector<bool> keep(const std::vector<scan::ScannedFile>& files, const Filters& filters,
                       const Facts& facts) {
    std::vector<std::optional<media::Kind>> kinds;
    kinds.reserve(files.size());
    for (const auto& f : files) kinds.push_back(media::classify(f.rel_path));

    std::vector<bool> flags(files.size(), false);
    const bool people_applies = filters.people != People::All && !facts.faces.empty();
    for (const Shot& shot : shots(files)) {
        if (!passes_capture(filters, shot_capture(shot.members, files, facts.captures))) continue;
        if (people_applies) {
            bool photo = false;
            for (std::size_t idx : shot.members)
                photo = photo || kinds[idx] == media::Kind::Jpeg || kinds[idx] == media::Kind::Raw;
            auto count = facts.faces.find(shot.key);
            // A shot without a JPEG or RAW member, or with no entry in the map, isn't tested and
            // stays.
            if (photo && count != facts.faces.end() && !passes_people(filters.people, count->second))
                continue;
        }
        // With Raw chosen, a RAW and JPEG pair keeps just its RAW file, even if the face count
        // came from the JPEG.
        for (std::size_t idx : shot.members) flags[idx] = type_kept(filters.file_types, kinds[idx]);
    }
    return flags;
}

}  // namespace vedeve::filter
