#include "facts/gather.hpp"

#include "capture/read.hpp"
#include "facts/par_map.hpp"
#include "media/kind.hpp"

namespace vedeve::filter {

namespace {
constexpr std::size_t kCaptureWorkers = 4;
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
    if (auto* saved = cache.saved()) saved->flush();
    if (!values) return Err(std::move(values).error());
    Captures out;
    out.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) out.emplace(files[i].rel_path, std::move((*values)[i]));
    return out;
}

}  // namespace vedeve::filter
