// Driver of bench/pipeline.sh: stores a job of every file below a source folder with the given
// destinations and runs it to its end with the job runner. Prints the seconds taken, the final
// status and the peak resident memory of the process.
// Usage: pipeline_bench SOURCE DB DEST...
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/store.hpp"
#include "media/kind.hpp"
#include "pipeline/control.hpp"
#include "pipeline/runner.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

// Exits with 2 on wrong usage and 0 only when the stored job ends as "complete"; any other outcome
// gives 1.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOURCE DB DEST...\n", argv[0]);
        return 2;
    }
    const fs::path source = argv[1];
    auto store = db::Store::open(argv[2]);
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().display().c_str());
        return 1;
    }
    db::NewJob job;
    job.id = "bench0000000000000000000000000000";
    job.source = source.string();
    job.source_label = "BENCH";
    job.folder_name = "Bench";
    job.preview_long_edge = 2048;
    job.preview_quality = 85;
    for (int i = 3; i < argc; ++i) job.destinations.push_back(argv[i]);
    std::vector<db::NewFile> files;
    std::vector<std::string> rels;
    // Folders and other entries that aren't regular files are left out. Paths are kept relative to
    // the source, with forward slashes.
    for (const auto& e : fs::recursive_directory_iterator(source))
        if (e.is_regular_file()) rels.push_back(fs::relative(e.path(), source).generic_string());
    // Directory iteration has no defined order, so sorting gives the job the same file order in
    // each run over the same folder.
    std::sort(rels.begin(), rels.end());
    for (const auto& rel : rels) {
        db::NewFile f;
        f.rel_path = rel;
        f.size = fs::file_size(source / rel);
        // The kind is decided from the relative path alone; the file isn't opened here.
        f.kind = media::classify(rel);
        files.push_back(f);
    }
    // The runner is given only the job's id, so the job and its files must be in the store before
    // it starts.
    if (auto created = (*store)->create_job(job, files); !created) {
        std::fprintf(stderr, "%s\n", created.error().display().c_str());
        return 1;
    }
    auto env = std::make_shared<pipeline::Env>();
    env->store = *store;
    // The previews go beside the database: "/tmp/w/job.db" gives "/tmp/w/previews".
    env->previews = fs::path(argv[2]).parent_path() / "previews";
    // Sized by the number of destinations, so it comes after the list is filled; five arguments
    // give three.
    auto control = std::make_shared<pipeline::Control>(job.destinations.size());

    const auto start = std::chrono::steady_clock::now();
    auto ran = pipeline::run_job(env, control, job.id);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ran) {
        std::fprintf(stderr, "%s\n", ran.error().display().c_str());
        return 1;
    }
    rusage usage{};
    // The peak covers the whole life of the process, including the listing of the source, and is
    // in KiB on Linux.
    getrusage(RUSAGE_SELF, &usage);
    // The row is read again because a run that returns without an error may still have left the
    // job in another status.
    auto row = (*store)->job(job.id);
    std::printf("%.3f %s %ld\n", seconds, row ? row->status.c_str() : "?", usage.ru_maxrss);
    return row && row->status == "complete" ? 0 : 1;
}
