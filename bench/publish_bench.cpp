// Publishes a job's rendered previews through the pipeline's three upload workers to a gallery
// service and prints "SECONDS USER_CPU SYSTEM_CPU" of the upload alone (setup excluded).
// With --curl-config FILE it writes, instead, a curl config that PUTs the same bodies with the
// same query and headers, one transfer each, for `curl --parallel` to compare against.
// Usage: publish_bench BASE PREVIEW_DIR COUNT [--curl-config FILE]
// PREVIEW_DIR holds 0.jpg … {COUNT-1}.jpg.
#include <sys/resource.h>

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
#include "folio/doded.hpp"
#include "media/kind.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/control.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/publish.hpp"
#include "util/http.hpp"
#include "util/sha256.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

// Serves as both the job's row id and its folder name under previews, so the directory made in
// main and the paths from preview_file have to agree on it.
constexpr const char* kJob = "0123456789abcdef0123456789abcdef";
// Has a space and a slash, so the gallery id must be escaped before it can stand in a URL query.
constexpr const char* kGallery = "bench gallery/1";
constexpr const char* kToken = "bench-token";

// Turns an index into a distinct 32-digit hex string by padding i + 1 with zeros: 0 ends in 01, 9
// in 0a, 15 in 10. The buffer of 40 leaves room for the 32 digits and the terminator.
std::string photo_id(int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%032x", i + 1);
    return buf;
}

// Reads in binary so the bytes hashed are exactly those on disk. A file that cannot be opened
// reads as an empty string.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Dividing by 1e6 keeps the microseconds as a fraction: 2 s and 500000 µs give 2.5.
double cpu_seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

int write_curl_config(const std::string& base, const fs::path& previews, int count, const fs::path& out_path) {
    std::ofstream out(out_path);
    for (int i = 0; i < count; ++i) {
        const fs::path file = previews / (std::to_string(i) + ".jpg");
        folio::PublishRequest r;
        r.gallery_id = kGallery;
        r.collection_id = std::string("vusk-vedeve:") + kGallery;
        r.photo_id = photo_id(i);
        r.filename = "IMG_" + std::to_string(i) + ".jpg";
        // curl applies most options only to the current transfer and "next" starts a fresh set, so
        // every block repeats its headers. Three photos need two separators.
        if (i > 0) out << "next\n";
        // upload-file makes the transfer a PUT, the empty Expect header stops curl from waiting
        // for a 100 Continue, and fail turns an HTTP error status into a failed transfer.
        out << "url = \"" << base << "/api/lightroom/publish?" << folio::Doded::publish_query(r) << "\"\n"
            << "upload-file = \"" << file.string() << "\"\n"
            << "header = \"Authorization: Bearer " << kToken << "\"\n"
            << "header = \"Content-Type: image/jpeg\"\n"
            << "header = \"x-sha256: " << util::sha256_hex(read_all(file)) << "\"\n"
            << "header = \"Expect:\"\n"
            << "user-agent = \"" << http::kUserAgent << "\"\n"
            << "output = \"/dev/null\"\n"
            << "fail\n";
    }
    // The stream keeps its error state, so one test here covers a failed open as well as failed
    // writes in the loop.
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && std::string(argv[4]) == "--curl-config")) {
        std::fprintf(stderr, "usage: publish_bench BASE PREVIEW_DIR COUNT [--curl-config FILE]\n");
        return 2;
    }
    const std::string base = argv[1];
    const fs::path previews = argv[2];
    const int count = std::atoi(argv[3]);
    // Leaves before any store or temporary folder is made, so this mode has nothing to clean up.
    if (argc == 6) return write_curl_config(base, previews, count, argv[5]);

    const fs::path work = fs::temp_directory_path() / ("vedeve-publish-bench-" + std::to_string(::getpid()));
    // Creates the parents too: the store opens its database in work, and copy_file below does not
    // create missing directories.
    fs::create_directories(work / "previews" / kJob);
    auto opened = db::Store::open((work / "vedeve.db").string());
    if (!opened) {
        std::fprintf(stderr, "store: %s\n", opened.error().display().c_str());
        return 1;
    }
    auto store = *opened;
    db::NewJob job;
    job.id = kJob;
    job.source = (work / "card").string();
    job.source_label = "CARD";
    job.folder_name = "Bench";
    job.gallery = std::make_pair(std::string(kGallery), std::string("Bench"));
    std::vector<db::NewFile> files;
    // Order matters: the steps below use i itself as the file id for the hash, the preview and the
    // queue.
    for (int i = 0; i < count; ++i) {
        db::NewFile f;
        f.rel_path = "DCIM/100/IMG_" + std::to_string(i) + ".JPG";
        f.kind = media::Kind::Jpeg;
        files.push_back(f);
    }
    if (auto created = store->create_job(job, files); !created) {
        std::fprintf(stderr, "job: %s\n", created.error().display().c_str());
        return 1;
    }
    auto file_map = std::make_shared<std::map<pipeline::FileId, db::FileRow>>();
    auto rows = store->files(kJob);
    if (!rows) {
        std::fprintf(stderr, "files: %s\n", rows.error().display().c_str());
        return 1;
    }
    for (auto& row : *rows) file_map->emplace(row.id, row);
    // Both must be in place before the workers start. copy_file throws when a source is absent, so
    // PREVIEW_DIR needs every index below COUNT.
    for (int i = 0; i < count; ++i) {
        (void)store->record_source_hash(kJob, i, photo_id(i));
        fs::copy_file(previews / (std::to_string(i) + ".jpg"), pipeline::preview_file(work / "previews", kJob, i));
    }

    auto env = std::make_shared<pipeline::Env>();
    env->store = store;
    env->previews = work / "previews";
    env->server = base;
    env->token = kToken;
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.request_timeout = std::chrono::seconds(90);
    env->http = std::make_shared<const http::Client>(options);
    pipeline::PassContext pass{env, std::make_shared<pipeline::Control>(1),
                               std::make_shared<const db::JobRow>(*store->job(kJob)),
                               std::make_shared<const std::vector<std::string>>(), file_map};
    auto [tx, rx] = pipeline::channel<pipeline::FileId>();
    for (int i = 0; i < count; ++i) tx.send(i);
    // Lets go of the sending end once every id is queued, before any worker reads, since nothing
    // more will be sent.
    tx.reset();

    // RUSAGE_SELF counts all threads of the process since it started, so only the difference of
    // two readings isolates the upload.
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    // One slot per worker, picked by the copied w, so the threads write without a lock; the slots
    // are read only after the joins.
    std::vector<std::string> errors(3);
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&, w, rx = rx] {
            if (auto r = pipeline::upload_worker(pass, rx); !r) errors[w] = r.error().display();
        });
    for (auto& t : workers) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::getrusage(RUSAGE_SELF, &after);

    for (const auto& e : errors)
        if (!e.empty()) {
            std::fprintf(stderr, "worker: %s\n", e.c_str());
            return 1;
        }
    // Has to come before remove_all, which deletes the folder the database lies in.
    auto counts = store->counts(kJob);
    fs::remove_all(work);
    // Workers can return without an error while some uploads are not done, so the stored count
    // decides whether the timing is printed.
    if (!counts || counts->uploads_done != count) {
        std::fprintf(stderr, "only %lld of %d uploads done\n", counts ? static_cast<long long>(counts->uploads_done) : -1LL,
                     count);
        return 1;
    }
    // CPU time sums over threads and may exceed the wall time. User time of 0.40 before and 1.90
    // after prints 1.500.
    std::printf("%.3f %.3f %.3f\n", secs, cpu_seconds(after.ru_utime) - cpu_seconds(before.ru_utime),
                cpu_seconds(after.ru_stime) - cpu_seconds(before.ru_stime));
    return 0;
}
