// What the preview benchmark drivers share: a fresh store in WORK holding one job over the given
// JPEGs whose only destination is a cloud drive (so every preview is read from the source, where
// the files lie), a loop over the photos on plain threads (as the blocking pool and the preview
// workers run them), and the process's peak resident memory.
#pragma once

#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/store.hpp"

namespace vedeve::bench {

// Peak resident memory of this process in KiB; -1 when /proc does not say.
inline long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct PreviewJob {
    std::shared_ptr<db::Store> store;
    db::NewJob spec;
};

// Opens WORK/vedeve.db and creates the job over `files` (file id k is files[k]); `shape` adds what
// the benchmark needs on top (cull, a gallery). Reports a failure on stderr and answers nothing.
inline std::optional<PreviewJob> open_preview_job(const std::filesystem::path& work, const std::vector<std::string>& files,
                                                  const std::function<void(db::NewJob&)>& shape = {}) {
    auto opened = db::Store::open((work / "vedeve.db").string());
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().display().c_str());
        return std::nullopt;
    }
    PreviewJob job{*opened, {}};
    job.spec.id = "0123456789abcdef0123456789abcdef";
    job.spec.source = "/";
    job.spec.source_label = "CARD";
    job.spec.folder_name = "Bench";
    job.spec.destinations = {"cloud:dropbox?folder=bench&label=Bench"};
    if (shape) shape(job.spec);
    std::vector<db::NewFile> rows;
    for (const auto& f : files)
        rows.push_back({std::filesystem::path(f).relative_path().string(), {}, std::filesystem::file_size(f),
                        media::Kind::Jpeg, {}, false});
    if (auto created = job.store->create_job(job.spec, rows); !created) {
        std::fprintf(stderr, "%s\n", created.error().display().c_str());
        return std::nullopt;
    }
    return job;
}

// Runs `work(k)` for every k below `count` on `parallel` threads; answers how many failed.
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

}  // namespace vedeve::bench
