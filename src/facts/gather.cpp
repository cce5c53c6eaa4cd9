/*
 * Collects the facts the source filters ask for and skips the stages they don't need. Both stages
 * work alike: load the cache for the root, run a per-file function through par_map(), flush the
 * queued rows, then turn the ordered results into a map. The people stage comes second because it
 * uses the capture records to leave out shots that another filter already rejects. A cancelled
 * stage ends the whole call with its error.
 */
#include "facts/gather.hpp"

#include <unistd.h>

#include "capture/read.hpp"
#include "face/count.hpp"
#include "facts/par_map.hpp"
#include "filter/keep.hpp"
#include "media/kind.hpp"

namespace vedeve::filter {

namespace {

constexpr std::size_t kCaptureWorkers = 4;
constexpr std::size_t kFaceWorkers = 4;

// Face counting leaves one processor free, and runs at least one worker.
std::size_t face_workers() {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    // One processor gives 0, raised to 1 below; three give 2; eight give 7, capped to 4. A failed
    // count, reported as 0 or less, also gives 1.
    std::size_t p = online <= 0 ? 1 : static_cast<std::size_t>(online) - 1;
    return std::max<std::size_t>(1, std::min(kFaceWorkers, p));
}

struct Candidate {
    std::string key;
    std::size_t member;
};

}  // namespace

Result<Captures> read_captures(const std::filesystem::path& root, const std::vector<scan::ScannedFile>& files,
                               Cache& cache, const ProgressFn& progress, const CancelFn& cancelled) {
    cache.load(root);
    std::function<capture::Capture(std::size_t)> compute = [&](std::size_t i) {
        const auto& file = files[i];
        if (auto hit = cache.capture_of(root, file)) return *hit;
        capture::Capture c = capture::read(root / file.rel_path, media::classify(file.rel_path));
        cache.record_capture(root, file, c);
        return c;
    };
    auto values = par_map<capture::Capture>(files.size(), kCaptureWorkers, "dates", progress, cancelled, compute);
    // Flushes before the error test, so records read before a cancellation are saved and needn't
    // be read again.
    if (auto* saved = cache.saved()) saved->flush();
    if (!values) return Err(std::move(values).error());
    Captures out;
    out.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) out.emplace(files[i].rel_path, std::move((*values)[i]));
    return out;
}

Result<Facts> gather(const std::filesystem::path& root, const std::vector<scan::ScannedFile>& files,
                     const Filters& filters, Cache& cache, const ProgressFn& progress, const CancelFn& cancelled) {
    Facts facts;
    if (filters.events || filters.range || filters.cameras)
        facts.captures = TRY(read_captures(root, files, cache, progress, cancelled));
    if (filters.people == People::All) return facts;

    std::vector<std::optional<media::Kind>> kinds;
    kinds.reserve(files.size());
    for (const auto& f : files) kinds.push_back(media::classify(f.rel_path));
    std::vector<Candidate> candidates;
    for (const auto& shot : shots(files)) {
        // With no capture filter set, the captures map is empty and shot_capture() gives nothing,
        // yet passes_capture() lets every shot through.
        if (!passes_capture(filters, shot_capture(shot.members, files, facts.captures))) continue;
        std::optional<std::size_t> jpeg, raw;
        for (std::size_t m : shot.members) {
            if (!jpeg && kinds[m] == media::Kind::Jpeg) jpeg = m;
            if (!raw && kinds[m] == media::Kind::Raw) raw = m;
        }
        // A shot with neither kind gets no entry in facts.faces, and keep() then lets it through
        // the people filter.
        if (jpeg || raw) candidates.push_back({shot.key, jpeg ? *jpeg : *raw});
    }
    cache.load(root);
    std::function<std::optional<std::uint32_t>(std::size_t)> compute = [&](std::size_t i) {
        const auto& file = files[candidates[i].member];
        if (auto hit = cache.faces_of(root, file)) return *hit;
        // The kind is present here, since a member becomes a candidate only after matching Jpeg or
        // Raw.
        auto count = face::count_for_filter(root / file.rel_path, *kinds[candidates[i].member]);
        cache.record_faces(root, file, count);
        return count;
    };
    auto counts = par_map<std::optional<std::uint32_t>>(candidates.size(), face_workers(), "people", progress,
                                                        cancelled, compute);
    if (auto* saved = cache.saved()) saved->flush();
    if (!counts) return Err(std::move(counts).error());
    for (std::size_t i = 0; i < candidates.size(); ++i) facts.faces[candidates[i].key] = (*counts)[i];
    return facts;
}

}  // namespace vedeve::filter
