// One progress read of a job (counts, problems, destination progress, video items and notice,
// RAW-originals progress) on a job of 20,000 files on 3 destinations while three writers update
// copies. Modes (FILES: the job's files, default 20,000):
//   setup DB [FILES]      creates the job with a mix of photo, RAW and video states
//   read DB READS [FILES] runs READS progress reads through the store while 3 writer threads call
//                         set_copy on it; prints the p50 and p99 of a read and the p99 of one
//                         writer's call (its wait for the store included), then that p99 again
//                         for the writers alone as long again, in milliseconds
//   write DB SECONDS      runs 3 writers, each on its own connection, for SECONDS (the load while
//                         the sqlite3 command runs the same reads)
//   sql                   prints the statements of one progress read as SQL text
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db/store.hpp"

using namespace vedeve;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* job_id = "0123456789abcdef0123456789abcdef";
int files = 20000;
constexpr int destinations = 3;

int setup(const char* path) {
    auto store = db::Store::open(path);
    if (!store) return 1;
    db::NewJob j;
    j.id = job_id;
    j.source = "/media/bench/CARD";
    j.source_label = "CARD";
    j.folder_name = "Bench";
    for (int d = 0; d < destinations; ++d) j.destinations.push_back("/media/bench/drive" + std::to_string(d));
    j.gallery = std::pair<std::string, std::string>{"g1", "Gallery"};
    j.cull = true;
    j.originals = db::OriginalsMode::Full;
    std::vector<db::NewFile> list;
    for (int i = 0; i < files; ++i) {
        media::Kind kind = i % 10 == 9 ? media::Kind::Video : i % 2 ? media::Kind::Raw : media::Kind::Jpeg;
        list.push_back({"DCIM/IMG_" + std::to_string(i) + (kind == media::Kind::Video ? ".MP4" : i % 2 ? ".CR3" : ".JPG"),
                        {}, 25'000'000, kind, {}, false});
    }
    if (!(*store)->create_job(j, list)) return 1;
    auto c = (*store)->lock();
    auto r = c->execute_batch(
        "UPDATE files SET preview_status = 'done', upload_status = 'done' WHERE id % 7 = 0;"
        "UPDATE files SET preview_status = 'failed', preview_error = 'decode' WHERE id % 97 = 1;"
        "UPDATE files SET video_status = 'pending' WHERE video_status = 'off';"
        "UPDATE copies SET status = 'verified' WHERE file_id % 3 = 0;"
        "UPDATE copies SET status = 'failed', error = 'gone' WHERE file_id % 499 = 2;"
        "INSERT INTO originals (job_id, key, file_id, rel_path, status) SELECT job_id, 'k' || id, id, rel_path, "
        "CASE WHEN id % 4 = 1 THEN 'complete' ELSE 'pending' END FROM files WHERE kind = 'raw' AND id % 3 = 1;");
    return r ? 0 : 1;
}

// One writer: marks copies of its destination verified, one at a time.
template <class Write>
void writer(int dest, std::atomic<bool>& stop, Write write) {
    std::mt19937 rng(dest);
    while (!stop.load()) write(static_cast<std::int64_t>(rng() % files), dest);
}

Result<void> progress_read(db::Store& s) {
    TRY(s.counts(job_id));
    TRY(s.attention(job_id, 50));
    TRY(s.destination_progress(job_id));
    TRY(s.video_items(job_id));
    TRY(s.video_notice(job_id));
    TRY(s.originals_progress(job_id, db::OriginalsMode::Full));
    return {};
}

double percentile(std::vector<double>& v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100)];
}

// Runs the 3 writers on the store until `stop`; each call's time goes to `waits`.
std::vector<std::thread> start_writers(db::Store& store, std::atomic<bool>& stop, std::vector<std::vector<double>>& waits) {
    std::vector<std::thread> writers;
    waits.assign(destinations, {});
    for (int d = 0; d < destinations; ++d)
        writers.emplace_back([&, d] {
            writer(d, stop, [&](std::int64_t file, int dest) {
                auto start = Clock::now();
                (void)store.set_copy(job_id, file, dest, "verified", std::nullopt);
                waits[d].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                // A copy worker records a copy now and then, not in a tight loop.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        });
    return writers;
}

double p99_of(std::vector<std::vector<double>>& waits) {
    std::vector<double> all;
    for (auto& w : waits) all.insert(all.end(), w.begin(), w.end());
    return percentile(all, 99);
}

int read(const char* path, int reads) {
    auto store = db::Store::open(path);
    if (!store) return 1;
    std::atomic<bool> stop{false};
    // BENCH_NO_CHECKPOINT=1: the store's connection runs no checkpoints of its log after its
    // commits, to show their share of a writer's call.
    if (const char* no = std::getenv("BENCH_NO_CHECKPOINT"); no && std::string(no) == "1")
        if (!(*store)->lock()->execute_batch("PRAGMA wal_autocheckpoint = 0")) return 1;
    std::vector<std::vector<double>> waits;
    auto writers = start_writers(**store, stop, waits);
    std::vector<double> ms;
    const auto began = Clock::now();
    for (int i = 0; i < reads; ++i) {
        auto start = Clock::now();
        if (!progress_read(**store)) return 1;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const auto took = Clock::now() - began;
    stop = true;
    for (auto& w : writers) w.join();
    const double with_reads = p99_of(waits);

    // The same writers for as long again with no reads: what a writer's call costs on its own
    // (the other writers' transactions and the log's checkpoints), so the reads' share shows.
    stop = false;
    writers = start_writers(**store, stop, waits);
    std::this_thread::sleep_for(took);
    stop = true;
    for (auto& w : writers) w.join();

    const double p50 = percentile(ms, 50), p99 = percentile(ms, 99);
    std::printf("%.3f %.3f %.3f %.3f\n", p50, p99, with_reads, p99_of(waits));
    return 0;
}

int write(const char* path, int seconds) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int d = 0; d < destinations; ++d)
        writers.emplace_back([&, d] {
            auto conn = db::Connection::open(path);
            if (!conn) return;
            writer(d, stop, [&](std::int64_t file, int dest) {
                (void)conn->execute("UPDATE copies SET status = 'verified', error = NULL "
                                    "WHERE job_id = ?1 AND file_id = ?2 AND dest_idx = ?3",
                                    job_id, file, dest);
            });
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& w : writers) w.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "setup" && (argc == 3 || argc == 4)) {
        if (argc == 4) files = std::atoi(argv[3]);
        return setup(argv[2]);
    }
    if (mode == "read" && (argc == 4 || argc == 5)) {
        if (argc == 5) files = std::atoi(argv[4]);
        return read(argv[2], std::atoi(argv[3]));
    }
    if (mode == "write" && argc == 4) return write(argv[2], std::atoi(argv[3]));
    if (mode == "write" && argc == 5) {
        files = std::atoi(argv[4]);
        return write(argv[2], std::atoi(argv[3]));
    }
    std::fprintf(stderr, "usage: %s setup DB [FILES] | read DB READS [FILES] | write DB SECONDS [FILES]\n", argv[0]);
    return 2;
}
