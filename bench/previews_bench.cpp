// Preview benchmark driver. "thumbs": the blocking part of "source_thumb" over the given JPEGs,
// PARALLEL at a time on plain threads (as the command's blocking pool runs them), once cold into an
// empty cache folder and once more answered from that cache. "job": a gallery job's preview workers
// (PARALLEL of them, as a pass starts them) rendering every given JPEG at SIDE px into the job's
// previews folder; the job's destinations are cloud drives only, so each renders from the source, and
// each file's first hash is stored beforehand, as the copy worker records it before the preview.
// Prints the wall times in seconds and the peak resident memory in KiB.
// Usage: previews_bench thumbs PARALLEL WORK FILE...   → "cold warm peak"
//        previews_bench job SIDE PARALLEL WORK FILE...  → "seconds peak"
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "media/image.hpp"
#include "pipeline/pass_workers.hpp"
#include "platform/fs.hpp"
#include "preview_job.hpp"
#include "scan/source_thumb.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

int thumbs(int parallel, const fs::path& work, const std::vector<std::string>& files) {
    const fs::path folder = scan::source_thumbs_folder(work / "previews");
    auto pass = [&] {
        const auto start = std::chrono::steady_clock::now();
        const int failed = bench::run_parallel(parallel, files.size(), [&](std::size_t k) {
            return bool(scan::source_thumb(platform::real_fs(), files[k], media::Kind::Jpeg, folder));
        });
        if (failed) std::fprintf(stderr, "%d thumbnails failed\n", failed);
        return std::make_pair(bench::seconds_since(start), failed);
    };
    const auto cold = pass();
    const auto warm = pass();
    std::printf("%.3f %.3f %ld\n", cold.first, warm.first, bench::peak_kib());
    return cold.second || warm.second ? 1 : 0;
}

int job(std::uint32_t side, int parallel, const fs::path& work, const std::vector<std::string>& files) {
    auto made = bench::open_preview_job(work, files, [&](db::NewJob& spec) {
        spec.gallery = std::make_pair(std::string("g1"), std::string("Bench"));
        spec.preview_long_edge = side;
        spec.preview_quality = 85;
        spec.review = true;  // rendered previews wait for approval: nothing is uploaded
    });
    if (!made) return 1;
    const auto& store = made->store;
    const db::NewJob& spec = made->spec;
    for (std::size_t i = 0; i < files.size(); ++i)
        (void)store->record_source_hash(spec.id, static_cast<std::int64_t>(i), std::string(32, '0'));

    auto env = std::make_shared<pipeline::Env>();
    env->store = store;
    env->previews = work / "previews";
    pipeline::PassContext pass;
    pass.env = env;
    pass.control = std::make_shared<pipeline::Control>(1);
    pass.job = std::make_shared<const db::JobRow>(*store->job(spec.id));
    pass.destinations = std::make_shared<const std::vector<std::string>>(spec.destinations);
    std::map<pipeline::FileId, db::FileRow> by_id;
    // Held in a variable: a range-for over `*store->files(…)` would read rows of a destroyed result.
    const auto rows = store->files(spec.id);
    for (const auto& row : *rows) by_id.emplace(row.id, row);
    pass.files = std::make_shared<const std::map<pipeline::FileId, db::FileRow>>(std::move(by_id));

    auto [preview_tx, preview_rx] = pipeline::channel<pipeline::FileId>();
    auto [upload_tx, upload_rx] = pipeline::channel<pipeline::FileId>();
    for (std::size_t i = 0; i < files.size(); ++i) preview_tx.send(static_cast<pipeline::FileId>(i));
    preview_tx.reset();

    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> crashed{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < parallel; ++i)
        workers.emplace_back([&, rx = preview_rx, tx = upload_tx] {
            if (!pipeline::preview_worker(pass, rx, tx)) crashed.fetch_add(1);
        });
    for (auto& t : workers) t.join();
    const double elapsed = bench::seconds_since(start);
    auto done = store->lock()->query_value<std::int64_t>(
        "SELECT COUNT(*) FROM files WHERE job_id = ?1 AND preview_status = 'done'", spec.id);
    if (crashed || !done || *done != static_cast<std::int64_t>(files.size()))
        std::fprintf(stderr, "previews done: %lld of %zu\n", done ? static_cast<long long>(*done) : -1LL, files.size());
    std::printf("%.3f %ld\n", elapsed, bench::peak_kib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    media::vips_init();
    if (mode == "thumbs" && argc >= 5)
        return thumbs(std::atoi(argv[2]), argv[3], std::vector<std::string>(argv + 4, argv + argc));
    if (mode == "job" && argc >= 6)
        return job(static_cast<std::uint32_t>(std::atoi(argv[2])), std::atoi(argv[3]), argv[4],
                   std::vector<std::string>(argv + 5, argv + argc));
    std::fprintf(stderr, "usage: previews_bench thumbs PARALLEL WORK FILE... | job SIDE PARALLEL WORK FILE...\n");
    return 2;
}
