// Job creation in the job store: one job of N files on D destinations written by
// db::Store::create_job in one transaction. Modes:
//   init DB        creates an empty job database (schema, pragmas)
//   create DB N D  creates the job and prints the seconds that create_job took
//   sql N D        prints the same rows as plain INSERT statements in one transaction
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/store.hpp"

using namespace vedeve;

namespace {

// Both create and sql build their job here, so the two modes describe the same one. The sql mode
// takes the id, source, filters and destinations from it but repeats the label, folder, gallery
// and preview values as literals, so a change to those must be made there too.
db::NewJob make_job(int destinations) {
    db::NewJob j;
    j.id = "0123456789abcdef0123456789abcdef";
    j.source = "/media/bench/CARD";
    j.source_label = "CARD";
    j.folder_name = "Bench";
    for (int d = 0; d < destinations; ++d) j.destinations.push_back("/media/bench/drive" + std::to_string(d));
    j.gallery = std::pair<std::string, std::string>{"g1", "Gallery"};
    j.preview_long_edge = 2048;
    j.preview_quality = 85;
    j.cull = true;
    return j;
}

// The index alone decides folder, number and extension, so each file gets its own path. For
// example, 1234 gives DCIM/101CANON/IMG_01234.JPG and 1235 the same folder with IMG_01235.CR3.
std::string rel(int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "DCIM/%03dCANON/IMG_%05d.%s", 100 + i / 1000, i, i % 2 ? "CR3" : "JPG");
    return buf;
}

int usage(const char* self) {
    std::fprintf(stderr, "usage: %s init DB | create DB N D | sql N D\n", self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Guards the reads of argv[1] and argv[2] below; a known mode with the wrong number of
    // arguments falls through to the usage text at the end.
    if (argc < 3) return usage(argv[0]);
    const std::string mode = argv[1];
    if (mode == "init") {
        auto store = db::Store::open(argv[2]);
        if (!store) std::fprintf(stderr, "%s\n", store.error().display().c_str());
        return store ? 0 : 1;
    }
    if (mode == "create" && argc == 5) {
        auto store = db::Store::open(argv[2]);
        if (!store) return 1;
        const int n = std::atoi(argv[3]);
        std::vector<db::NewFile> files;
        files.reserve(n);
        // Odd indexes are RAW and even ones JPEG, in step with the extension that rel gives them.
        for (int i = 0; i < n; ++i)
            files.push_back({rel(i), rel(i), 25'000'000, i % 2 ? media::Kind::Raw : media::Kind::Jpeg, {}, i % 2 == 1});
        // The job and the file list are complete before the clock starts, so the figure covers
        // create_job alone.
        auto job = make_job(std::atoi(argv[4]));
        auto start = std::chrono::steady_clock::now();
        auto r = (*store)->create_job(job, files);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().display().c_str());
            return 1;
        }
        std::printf("%.4f\n", took.count());
        return 0;
    }
    if (mode == "sql" && argc == 4) {
        const int n = std::atoi(argv[2]);
        auto job = make_job(std::atoi(argv[3]));
        std::printf("PRAGMA journal_mode=WAL;\nPRAGMA foreign_keys=ON;\nPRAGMA synchronous=NORMAL;\nBEGIN;\n");
        std::printf("INSERT INTO jobs (id, created_at, source, source_label, folder_name, gallery_id, gallery_title, "
                    "status, preview_long_edge, preview_quality, pair_mode, review, filters, cull, originals, "
                    "select_first) VALUES ('%s', '2024-01-01T00:00:00Z', '%s', 'CARD', 'Bench', 'g1', 'Gallery', "
                    "'running', 2048, 85, 'both', 0, '%s', 1, 'off', 0);\n",
                    job.id.c_str(), job.source.c_str(), filter::write_filters(job.filters).c_str());
        for (std::size_t d = 0; d < job.destinations.size(); ++d)
            std::printf("INSERT INTO destinations (job_id, idx, path, role) VALUES ('%s', %zu, '%s', 'full');\n",
                        job.id.c_str(), d, job.destinations[d].c_str());
        // Each file row comes before its copies, and the job and destinations before both, so with
        // foreign_keys on no row refers to one still to come. With N = 1000 and D = 2 this prints
        // 1 + 2 + 1000 + 2000 = 3003 inserts.
        for (int i = 0; i < n; ++i) {
            // File 1 becomes raw, paired and n/a; file 2 becomes jpeg, pending and pending.
            const bool raw = i % 2;
            std::printf("INSERT INTO files (job_id, id, rel_path, dest_rel, size, kind, preview_status, upload_status, "
                        "video_status, face_count, cull_status) VALUES ('%s', %d, '%s', '%s', 25000000, '%s', '%s', "
                        "'%s', 'n/a', NULL, 'pending');\n",
                        job.id.c_str(), i, rel(i).c_str(), rel(i).c_str(), raw ? "raw" : "jpeg",
                        raw ? "paired" : "pending", raw ? "n/a" : "pending");
            for (std::size_t d = 0; d < job.destinations.size(); ++d)
                std::printf("INSERT INTO copies (job_id, file_id, dest_idx, status) VALUES ('%s', %d, %zu, 'pending');\n",
                            job.id.c_str(), i, d);
        }
        std::printf("COMMIT;\n");
        return 0;
    }
    return usage(argv[0]);
}
