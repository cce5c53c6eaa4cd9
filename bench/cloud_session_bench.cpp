// Resumable cloud uploads, measured: files DIR/0.bin … DIR/{COUNT-1}.bin go through cloud::upload
// all at once (one upload each, as the cloud copy worker runs up to four) into a drive fake's top
// folder as "c{i}.bin". Prints "seconds cpu_seconds peak_rss_kib start_rss_kib chunk_bytes".
//   cloud_session_bench run PROVIDER BASE TOKEN DIR COUNT
// The same chunk requests for curl: a session opened per file ("k{i}.bin"), each chunk written to
// OUT/{i}.{n}.part and OUT/{i}.conf naming them in order with the client's headers (one curl per
// file sends them one after another, as a session must be sent).
//   cloud_session_bench curl-config PROVIDER BASE TOKEN DIR COUNT OUT
// PROVIDER is "dropbox", "box" or "googleDrive"; TOKEN an access token the fake accepts.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "cloud/answers.hpp"
#include "cloud/hashes.hpp"
#include "cloud/upload.hpp"
#include "util/base64.hpp"
#include "util/digest.hpp"

#include "cloud_remote.hpp"

using namespace vedeve;
using cloud::Provider;

namespace {

// The job never stops; waits are slept.
struct Steady final : cloud::Pace {
    bool checkpoint() override { return true; }
    void sleep(std::chrono::steady_clock::duration d) override { std::this_thread::sleep_for(d); }
};

long current_rss_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string file_of(const std::string& dir, int i) { return dir + "/" + std::to_string(i) + ".bin"; }

int run(Provider provider, const std::string& base, const std::string& token, const std::string& dir, int count) {
    auto remote = bench::remote_at(provider, base, token);
    if (!remote) return 1;
    const long start_rss = current_rss_kib();
    std::atomic<bool> failed{false};
    std::atomic<std::uint64_t> progress{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> uploads;
    for (int i = 0; i < count; ++i)
        uploads.emplace_back([&, i] {
            Steady pace;
            const std::string path = file_of(dir, i);
            const auto size = std::filesystem::file_size(path);
            auto done = cloud::upload(*remote, pace, path, cloud::root_folder(provider), "c" + std::to_string(i) + ".bin",
                                      size, progress, std::chrono::seconds(2));
            if (!done) {
                std::fprintf(stderr, "upload %d failed: %s\n", i, done.error().text.c_str());
                failed = true;
            }
        });
    for (auto& t : uploads) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu =
        usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const std::uint64_t chunk = provider == Provider::Dropbox ? 32 << 20 : 8 << 20;
    std::printf("%.3f %.3f %ld %ld %llu\n", secs, cpu, usage.ru_maxrss, start_rss,
                static_cast<unsigned long long>(chunk));
    return failed ? 1 : 0;
}

int curl_config(Provider provider, const std::string& base, const std::string& token, const std::string& dir, int count,
                const std::string& out) {
    auto remote = bench::remote_at(provider, base, token);
    if (!remote) return 1;
    for (int i = 0; i < count; ++i) {
        const std::string path = file_of(dir, i);
        const std::uint64_t total = std::filesystem::file_size(path);
        auto session = remote->begin(cloud::root_folder(provider), "k" + std::to_string(i) + ".bin", total);
        if (!session) {
            std::fprintf(stderr, "no session: %s\n", session.error().text.c_str());
            return 1;
        }
        std::ofstream config(out + "/" + std::to_string(i) + ".conf");
        int n = 0;
        for (std::uint64_t at = 0; at < total; at += session->chunk, ++n) {
            const std::uint64_t length = std::min<std::uint64_t>(session->chunk, total - at);
            auto bytes = cloud::read_chunk(path, at, length);
            if (!bytes) return 1;
            const std::string part = out + "/" + std::to_string(i) + "." + std::to_string(n) + ".part";
            std::ofstream(part, std::ios::binary) << *bytes;
            const std::string range =
                "Content-Range: bytes " + std::to_string(at) + "-" + std::to_string(at + length - 1) + "/" +
                std::to_string(total);
            std::vector<std::string> headers = {"Authorization: Bearer " + token, "Expect:"};
            std::string url, method = "PUT";
            switch (provider) {
                case Provider::Dropbox:
                    method = "POST";
                    url = base + "/2/files/upload_session/append_v2";
                    headers.push_back("Dropbox-API-Arg: " +
                                      cloud::dropbox::ascii_arg(json::Json{
                                          {"cursor", {{"session_id", session->id}, {"offset", at}}}, {"close", false}}));
                    headers.push_back("Content-Type: application/octet-stream");
                    break;
                case Provider::Box: {
                    url = base + "/api/2.0/files/upload_sessions/" + session->id;
                    auto sha1 = util::Digest::sha1();
                    sha1.update(*bytes);
                    headers.push_back(range);
                    headers.push_back("Digest: sha=" + util::base64(sha1.bytes()));
                    headers.push_back("Content-Type: application/octet-stream");
                    break;
                }
                case Provider::GoogleDrive:
                    url = session->id;
                    headers.push_back(range);
                    break;
            }
            if (n > 0) config << "next\n";
            config << "url = " << bench::curl_value(url) << "\nrequest = " << method << "\n";
            for (const auto& h : headers) config << "header = " << bench::curl_value(h) << "\n";
            config << "data-binary = " << bench::curl_value("@" + part) << "\noutput = \"/dev/null\"\n";
        }
        if (!config) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::cloud_main(argc, argv, "cloud_session_bench", run, curl_config); }
