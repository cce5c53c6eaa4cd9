// Archives one RAW original through the uploader's upload of one file against a gallery service
// and its storage at the given address, on a fresh job database, and prints what it took:
// "checksum_s parts_s peak_rss_kib". The checksum pass is timed on its own; the upload then
// starts from the stored checksum, so its time is the create, the parts and the complete.
// Usage: originals_bench SERVER FILE WORK_DIR
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "db/store.hpp"
#include "folio/doded.hpp"
#include "originals/upload.hpp"

using namespace vedeve;

namespace {

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: originals_bench SERVER FILE WORK_DIR\n");
        return 2;
    }
    const std::string server = argv[1];
    const std::filesystem::path file = argv[2];
    auto store = db::Store::open((std::filesystem::path(argv[3]) / "vedeve.db").string());
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().display().c_str());
        return 1;
    }
    db::NewJob j;
    j.id = "bench";
    j.source = "/card";
    j.folder_name = "Bench";
    j.gallery = {{"g1", "Bench"}};
    j.originals = db::OriginalsMode::Full;
    if (!(*store)->create_job(j, {})) return 1;
    const auto job = *(*store)->job("bench");
    const originals::Target target{std::nullopt, "IMG_0001.CR3", "IMG_0001.CR3", file, "IMG_0001.CR3", std::nullopt};

    auto t = std::chrono::steady_clock::now();
    auto sum = originals::checksum(file, std::nullopt);
    const double checksum_s = since(t);
    if (!sum) {
        std::fprintf(stderr, "%s\n", sum.error().display().c_str());
        return 1;
    }
    if (!(*store)->ensure_original(job.id, target.key, std::nullopt, target.rel_path, sum->sha256,
                                   static_cast<std::int64_t>(sum->size)))
        return 1;

    folio::Doded folio;
    t = std::chrono::steady_clock::now();
    auto done = originals::process(**store, folio, server, "bench-token", job, target, true);
    const double parts_s = since(t);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().display().c_str());
        return 1;
    }
    auto row = (*store)->original(job.id, target.key);
    if (!row || !*row || (*row)->status != "complete") {
        std::fprintf(stderr, "the original is not complete: %s\n", row && *row ? (*row)->status.c_str() : "no row");
        return 1;
    }
    std::printf("%.3f %.3f %ld\n", checksum_s, parts_s, peak_rss_kib());
    return 0;
}
