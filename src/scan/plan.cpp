/*
 * Turns a listing into new-file records in two passes. The first drops what the filters reject and
 * classifies the rest; the second fills the records once pairing is known. The kept paths, sizes
 * and pair flags share one index, so they must grow together.
 */
#include "scan/plan.hpp"

#include <utility>

#include "media/kind.hpp"

namespace vedeve::scan {

std::vector<db::NewFile> plan(std::vector<ScannedFile> files, media::PairMode pair_mode,
                              const filter::Filters& filters, const filter::Facts& facts) {
    const std::vector<bool> flags = filter::keep(files, filters, facts);
    std::vector<std::pair<std::string, std::optional<media::Kind>>> kept;
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!flags[i]) continue;
        auto kind = media::classify(files[i].rel_path);
        kept.emplace_back(std::move(files[i].rel_path), kind);
        sizes.push_back(files[i].size);
    }
    // Pairing sees the kept files alone, so a partner that the filters dropped can't mark a file
    // as paired.
    const std::vector<bool> paired = media::covered_by_pair(kept, pair_mode);

    std::vector<db::NewFile> out;
    out.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        db::NewFile file;
        file.size = sizes[i];
        file.kind = kept[i].second;
        file.paired = paired[i];
        if (!facts.faces.empty()) {
            auto count = facts.faces.find(media::shot_key(kept[i].first));
            if (count != facts.faces.end()) file.face_count = count->second;
        }
        // Moved last, because the face lookup above still reads the path.
        file.rel_path = std::move(kept[i].first);
        out.push_back(std::move(file));
    }
    return out;
}

}  // namespace vedeve::scan
