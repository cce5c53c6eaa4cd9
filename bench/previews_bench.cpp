// Preview benchmark driver. "thumbs": the blocking part of "source_thumb" over the given JPEGs,
// PARALLEL at a time on plain threads (as the command's blocking pool runs them), once cold into an
// empty cache folder and once more answered from that cache. "job": a gallery job's preview workers
// (PARALLEL of them, as a pass starts them) rendering every given JPEG at SIDE px into the job's
// previews folder; the job's destinations are cloud drives only, so each renders from the source, and
// each file's first hash is stored beforehand, as the copy worker records it before the preview.
// Prints the wall times in seconds and the peak resident memory in KiB.
// Usage: previews_bench thumbs PARALLEL WORK FILE...   → "cold warm peak"
//        previews_bench job SIDE PARALLEL WORK FILE...  → "seconds peak"
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "db/store.hpp"
#include "media/image.hpp"
#include "pipeline/pass_workers.hpp"
#include "platform/fs.hpp"
#include "scan/source_thumb.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `work(k)` for every k below `count` on `parallel` threads; the failures.
template <class F>
int run_parallel(int parallel, std::size_t count, F work) {
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < parallel; ++i) {
        threads.emplace_back([&] {
            for (std::size_t k; (k = next.fetch_add(1)) < count;)
                if (!work(k)) failures.fetch_add(1);
            vips_thread_shutdown();
        });
    }
    for (auto& t : threads) t.join();
    return failures.load();
}

int thumbs(int parallel, const fs::path& work, const std::vector<std::string>& files) {
    const fs::path folder = scan::source_thumbs_folder(work / "previews");
    auto pass = [&] {
        const auto start = std::chrono::steady_clock::now();
        const int failed = run_parallel(parallel, files.size(), [&](std::size_t k) {
            return bool(scan::source_thumb(platform::real_fs(), files[k], media::Kind::Jpeg, folder));
        });
        if (failed) std::fprintf(stderr, "%d thumbnails failed\n", failed);
        return std::make_pair(seconds_since(start), failed);
    };
    const auto cold = pass();
    const auto warm = pass();
    std::printf("%.3f %.3f %ld\n", cold.first, warm.first, peak_kib());
    return cold.second || warm.second ? 1 : 0;
}

int job(std::uint32_t side, int parallel, const fs::path& work, const std::vector<std::string>& files) {
    auto opened = db::Store::open((work / "vedeve.db").string());
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().display().c_str());
        return 1;
    }
    auto store = *opened;
    db::NewJob spec;
    spec.id = "0123456789abcdef0123456789abcdef";
    spec.source = "/";
    spec.source_label = "CARD";
    spec.folder_name = "Bench";
    spec.destinations = {"cloud:dropbox?folder=bench&label=Bench"};
    spec.gallery = std::make_pair(std::string("g1"), std::string("Bench"));
    spec.preview_long_edge = side;
    spec.preview_quality = 85;
    spec.review = true;  // rendered previews wait for approval: nothing is uploaded
    std::vector<db::NewFile> rows;
    for (const auto& f : files) rows.push_back({fs::path(f).relative_path().string(), {}, fs::file_size(f), media::Kind::Jpeg, {}, false});
    if (auto created = store->create_job(spec, rows); !created) {
        std::fprintf(stderr, "%s\n", created.error().display().c_str());
        return 1;
    }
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
    for (auto& row : *store->files(spec.id)) by_id.emplace(row.id, row);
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
    const double elapsed = seconds_since(start);
    auto done = store->lock()->query_value<std::int64_t>(
        "SELECT COUNT(*) FROM files WHERE job_id = ?1 AND preview_status = 'done'", spec.id);
    if (crashed || !done || *done != static_cast<std::int64_t>(files.size()))
        std::fprintf(stderr, "previews done: %lld of %zu\n", done ? static_cast<long long>(*done) : -1LL, files.size());
    std::printf("%.3f %ld\n", elapsed, peak_kib());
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
