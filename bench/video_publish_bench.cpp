// Video publishing, measured: FILE goes through pipeline::publish_video as the one video of a
// gallery job (read from the card, as a select-first job does) to the gallery fake at GALLERY and
// the video-host fake at VIDEO, in 8 MiB chunks. Prints "seconds cpu_seconds peak_rss_kib
// rss_before_kib": the peak (VmHWM) after the upload and the resident size just before it.
//   video_publish_bench run GALLERY VIDEO FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/store.hpp"
#include "folio/doded.hpp"
#include "media/kind.hpp"
#include "pipeline/publish.hpp"
#include "platform/remotes.hpp"
#include "util/http.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

// Matches the field at the start of a line, so callers pass it with its colon. atol skips the
// blanks after it and stops at the unit: "VmRSS:     5120 kB" gives 5120. The result is -1 when no
// line matches or the file cannot be opened.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

// User and system time of the whole process, all threads together, so a difference of two readings
// can exceed the wall time between them.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Returns the exit code so that main can report and leave in one statement.
int give_up(const std::string& why) {
    std::fprintf(stderr, "video_publish_bench: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string(argv[1]) != "run") return give_up("usage: video_publish_bench run GALLERY VIDEO FILE");
    const std::string gallery = argv[2];
    const fs::path file = argv[4];
    ::setenv(platform::info(platform::Remote::Video).variable, argv[3], 1);
    platform::allow_loopback_http(true);

    // The process id keeps the folders of runs going on at the same time apart. It holds both the
    // database and the job's drive destination.
    const fs::path dir = fs::temp_directory_path() / ("vedeve-video-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto store = db::Store::open((dir / "vedeve.db").string());
    if (!store) return give_up(store.error().display());
    db::NewJob job;
    job.id = "0123456789abcdef0123456789abcdef";
    // Source and rel_path split FILE in two: "/card/clip.mp4" gives "/card" here and "clip.mp4"
    // below.
    job.source = file.parent_path().string();
    job.source_label = "CARD";
    job.folder_name = "Shoot";
    job.preview_long_edge = 2048;
    job.preview_quality = 85;
    job.select_first = true;
    job.gallery = std::make_pair(std::string("g1"), std::string("Bench"));
    job.destinations = {(dir / "drive").string()};
    db::NewFile video;
    video.rel_path = file.filename().string();
    video.size = fs::file_size(file);
    video.kind = media::classify(video.rel_path);
    // The job gets exactly one file, which is why the statements on the files table need no WHERE
    // and the later calls use file id 0.
    if (auto created = (*store)->create_job(job, {video}); !created) return give_up(created.error().display());
    (void)(*store)->lock()->execute("UPDATE files SET video_status = 'pending'");
    // The content key is not what is measured here: a fixed one spares the hash pass.
    (void)(*store)->record_source_hash(job.id, 0, "00000000000000000000000000000000");

    auto env = std::make_shared<pipeline::Env>();
    env->store = *store;
    env->server = gallery;
    env->token = "tok-bench";
    env->folio = std::make_shared<const folio::Doded>();
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.request_timeout = std::chrono::seconds(90);
    options.redirects = http::Redirects::off();
    env->http = std::make_shared<const http::Client>(options);
    pipeline::PassContext pass;
    pass.env = env;
    pass.control = std::make_shared<pipeline::Control>(1);
    pass.job = std::make_shared<const db::JobRow>(*(*store)->job(job.id));
    pass.destinations = std::make_shared<const std::vector<std::string>>(job.destinations);
    pass.files = std::make_shared<const std::map<pipeline::FileId, db::FileRow>>();

    // The starting readings come after all the set-up, so its time and CPU use stay out of the
    // results.
    const long before = status_kib("VmRSS:");
    const double cpu0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto outcome = pipeline::publish_video(pass, 0);
    // Both durations are fixed before the outcome is checked, so the status query below is not
    // counted.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpu_seconds() - cpu0;
    if (!outcome) return give_up(outcome.error().display());
    // COALESCE matters because joining a NULL error would make the whole text NULL. With no error
    // the text is "processing " with its trailing blank, so a recorded error fails the comparison
    // too.
    auto status = (*store)->lock()->query_value<std::string>("SELECT video_status || ' ' || COALESCE(video_error, '') FROM files");
    if (*outcome != pipeline::VideoOutcome::settled || !status || *status != "processing ")
        return give_up("the video did not reach processing: " + (status ? *status : status.error().display()));
    // VmHWM covers the process's whole life, set-up included, so it is read against the earlier
    // resident size: 53248 after 20480 means a peak 32768 KiB above the start.
    std::printf("%.3f %.3f %ld %ld\n", seconds, cpu, status_kib("VmHWM:"), before);
    fs::remove_all(dir);
    return 0;
}
