/*
 * Reduces a listing and its keep flags to the counts shown for a source. One pass adds up the
 * totals and sorts the kept files by kind; pairs and the order of formats are settled afterwards,
 * because they need the whole kept set. Facts are consulted just for the filters that are on, so
 * the uncertainty counts stay at zero otherwise.
 */
#include "scan/summary.hpp"

#include <algorithm>

#include "media/kind.hpp"
#include "media/shot.hpp"
#include "util/text.hpp"

namespace vedeve::scan {

namespace {

// The text after the last "." of the file name, upper-cased in ASCII.
std::string format_of(const std::string& rel) {
    std::size_t slash = rel.rfind('/');
    // Cutting off the folders first keeps their dots out: "DCIM.old/README" gives an empty format,
    // "a/b.cr3" gives "CR3".
    std::string name = rel.substr(slash == std::string::npos ? 0 : slash + 1);
    std::size_t dot = name.rfind('.');
    std::string ext = util::lossy_utf8(dot == std::string::npos ? std::string() : name.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

}  // namespace

ScanSummary summarize(const std::string& path, const Listing& listing, const std::vector<bool>& kept,
                      const filter::Filters& filters, const filter::Facts& facts) {
    ScanSummary s;
    s.path = path;
    s.unreadable = listing.unreadable;
    s.links_outside = listing.outside_links;
    const bool dates = filters.events || filters.range || filters.cameras;
    const bool people = filters.people != filter::People::All;
    std::vector<std::pair<std::string, std::uint64_t>> formats;  // in order of first appearance
    std::vector<std::pair<std::string, std::optional<media::Kind>>> kept_kinds;
    for (std::size_t i = 0; i < listing.files.size(); ++i) {
        const auto& f = listing.files[i];
        // Counted before the keep test, so the source totals cover rejected files too.
        s.source_files += 1;
        s.source_bytes += f.size;
        if (!kept[i]) continue;
        auto kind = media::classify(f.rel_path);
        kept_kinds.emplace_back(f.rel_path, kind);
        s.files += 1;
        s.bytes += f.size;
        // Two separate tests: the name decides whether a file counts as video, the classified kind
        // whether it is publishable. A video with no kind therefore adds to the first count and
        // stays out of "other".
        bool video = media::is_video(f.rel_path);
        if (video) s.video += 1;
        if (kind == media::Kind::Video) s.video_publishable += 1;
        if (kind == media::Kind::Jpeg || kind == media::Kind::Raw || kind == media::Kind::Image) {
            s.photos += 1;
            if (kind == media::Kind::Jpeg) s.jpeg += 1;
            if (kind == media::Kind::Raw) s.raw += 1;
            if (kind == media::Kind::Image) s.images += 1;
            std::string ext = format_of(f.rel_path);
            // A linear search over a vector, not a map, keeps the formats in order of first
            // appearance for the tie-breaking below.
            auto it = std::find_if(formats.begin(), formats.end(), [&](auto& e) { return e.first == ext; });
            if (it == formats.end()) formats.emplace_back(ext, 1);
            else it->second += 1;
        } else if (kind == media::Kind::Unsupported) {
            s.unsupported += 1;
        } else if (!kind && !video) {
            s.other += 1;
        }
        if (dates) {
            auto it = facts.captures.find(f.rel_path);
            // Counts files whose date was taken from the modification time; a file without a
            // capture record is not counted.
            if (it != facts.captures.end() && it->second.source == capture::Source::Modified) s.undated += 1;
        }
        if (people && (kind == media::Kind::Jpeg || kind == media::Kind::Raw)) {
            auto it = facts.faces.find(media::shot_key(f.rel_path));
            // An entry that exists but holds no count is what adds here; a photo with no entry at
            // all adds nothing.
            if (it != facts.faces.end() && !it->second) s.faces_unknown += 1;
        }
    }
    // The pair mode is fixed here, so this count does not depend on the mode a later job uses.
    for (bool covered : media::covered_by_pair(kept_kinds, media::PairMode::Jpeg))
        if (covered) s.pairs += 1;
    // Unsigned, so it relies on each covered file having been counted as raw above: 10 raw files
    // with 7 pairs leave 3.
    s.raw_only = s.raw - s.pairs;
    // Stability keeps equal counts in order of appearance: JPG 5, CR3 2, PNG 5 becomes JPG, PNG,
    // CR3.
    std::stable_sort(formats.begin(), formats.end(), [](auto& a, auto& b) { return a.second > b.second; });
    for (auto& f : formats) s.formats.push_back(f.first);
    return s;
}

json::Json to_json(const ScanSummary& s) {
    json::Json j = json::Json::object();
    j["path"] = s.path;
    j["files"] = s.files;
    j["bytes"] = s.bytes;
    j["photos"] = s.photos;
    j["unsupported"] = s.unsupported;
    j["raw"] = s.raw;
    j["jpeg"] = s.jpeg;
    j["images"] = s.images;
    j["other"] = s.other;
    j["unreadable"] = s.unreadable;
    j["linksOutside"] = s.links_outside;
    j["pairs"] = s.pairs;
    j["rawOnly"] = s.raw_only;
    j["video"] = s.video;
    j["videoPublishable"] = s.video_publishable;
    j["formats"] = s.formats;
    j["sourceFiles"] = s.source_files;
    j["sourceBytes"] = s.source_bytes;
    j["undated"] = s.undated;
    j["facesUnknown"] = s.faces_unknown;
    return j;
}

}  // namespace vedeve::scan
