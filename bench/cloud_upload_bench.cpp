// The one-request cloud upload, measured: files DIR/0.bin … DIR/{COUNT-1}.bin go through the
// provider client's upload_small four at a time (each read whole, Box's SHA-1 computed as the
// engine would) to a drive fake, as "c{i}.bin". Prints "seconds cpu_seconds peak_rss_kib".
//   cloud_upload_bench run PROVIDER BASE TOKEN DIR COUNT
// The same requests for curl: the bodies written to OUT (Dropbox sends the files themselves) and a
// curl config OUT/curl.conf naming them "k{i}.bin", with the client's headers.
//   cloud_upload_bench curl-config PROVIDER BASE TOKEN DIR COUNT OUT
// PROVIDER is "dropbox", "box" or "googleDrive"; TOKEN an access token the fake accepts.
#include <sys/resource.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "cloud/answers.hpp"
#include "cloud/connections.hpp"
#include "platform/credentials.hpp"
#include "platform/remotes.hpp"
#include "util/ids.hpp"

#include "cloud_remote.hpp"

using namespace vedeve;
using cloud::Provider;

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives lower-case hex, two digits for each digest byte, so SHA-1's 20 bytes become 40 characters;
// the zero padding matters, as byte 10 must come out as "0a" and not "a". The buffer holds the two
// digits and the terminating NUL.
std::string sha1_hex(const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha1(), nullptr);
    std::string out;
    char buf[3];
    for (unsigned i = 0; i < n; ++i) std::snprintf(buf, sizeof buf, "%02x", d[i]), out += buf;
    return out;
}

std::string root_of(Provider p) { return cloud::root_folder(p); }

// Four workers draw file numbers from one shared counter until it reaches `count` or an upload
// fails for good. The clock starts after the remote is set up and covers reading and hashing the
// files as well as sending them.
int run(Provider provider, const std::string& base, const std::string& token, const std::string& dir, int count) {
    auto remote = bench::remote_at(provider, base, token);
    if (!remote) return 1;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::atomic<int> retries{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            // `next++` hands each number to one worker only. With `count` 5, numbers 0 to 4 are
            // uploaded, and each worker ends when it draws 5 or more. A failure stops the others
            // at their next draw; uploads already under way still finish.
            for (int i; (i = next++) < count && !failed;) {
                // Held by shared pointer, so a repeated upload sends the same bytes without
                // reading the file again.
                auto content = std::make_shared<const std::string>(read_whole(dir + "/" + std::to_string(i) + ".bin"));
                const std::string hash = provider == Provider::Box ? sha1_hex(*content) : "";
                auto stored = remote->upload_small(root_of(provider), "c" + std::to_string(i) + ".bin", content, hash);
                // The upload engine repeats what may succeed if repeated; so does the benchmark.
                for (int again = 0; again < 3 && !stored && stored.error().kind == cloud::CloudError::Kind::Transient; ++again) {
                    ++retries;
                    stored = remote->upload_small(root_of(provider), "c" + std::to_string(i) + ".bin", content, hash);
                }
                // An upload counts only if the size the remote reports equals the bytes sent. The
                // error is read only when there is no result, since a result that gets here has
                // the wrong size.
                if (!stored || stored->size != content->size()) {
                    std::fprintf(stderr, "upload %d failed: %s\n", i, stored ? "wrong size" : stored.error().text.c_str());
                    failed = true;
                }
            }
        });
    // The workers use this function's locals by reference, so they must all end before it returns.
    for (auto& t : workers) t.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    // Counts the whole process with all its threads, so CPU seconds can exceed the wall time. On
    // Linux `ru_maxrss` is in KiB.
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Goes to stderr so that stdout holds only the line of results.
    if (retries) std::fprintf(stderr, "%d uploads were repeated after a transient failure\n", retries.load());
    std::printf("%.3f %.3f %ld\n", secs, cpu, usage.ru_maxrss);
    return failed ? 1 : 0;
}

int curl_config(Provider provider, const std::string& base, const std::string& token, const std::string& dir, int count,
                const std::string& out) {
    std::ofstream config(out + "/curl.conf");
    for (int i = 0; i < count; ++i) {
        const std::string source = dir + "/" + std::to_string(i) + ".bin";
        const std::string name = "k" + std::to_string(i) + ".bin";
        // An empty "Expect:" stops curl from adding its own "Expect: 100-continue", which would
        // make it wait before sending a large body.
        std::vector<std::string> headers = {"Authorization: Bearer " + token, "Expect:"};
        std::string url, body_file = source;
        if (provider == Provider::Dropbox) {
            url = base + "/2/files/upload";
            headers.push_back("Dropbox-API-Arg: " + cloud::dropbox::ascii_arg(cloud::dropbox::commit("", name)));
            headers.push_back("Content-Type: application/octet-stream");
        } else {
            const std::string content = read_whole(source);
            // The receiver splits the body at this boundary, so it must not occur in the content.
            const std::string boundary = "vusk" + util::new_uuid_hex();
            std::string body;
            if (provider == Provider::Box) {
                url = base + "/api/2.0/files/content?fields=id,size,sha1";
                body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"attributes\"\r\n\r\n" +
                       json::write(json::Json{{"name", name}, {"parent", {{"id", "0"}}}}) + "\r\n--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
                headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
                // Box takes the file's SHA-1 in this header, despite its name.
                headers.push_back("Content-MD5: " + sha1_hex(content));
            } else {
                url = base + "/upload/drive/v3/files?uploadType=multipart&fields=id%2Csize%2Cmd5Checksum";
                body = "--" + boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                       json::write(json::Json{{"name", name}, {"parents", {"root"}}}) + "\r\n--" + boundary +
                       "\r\nContent-Type: application/octet-stream\r\n\r\n";
                headers.push_back("Content-Type: multipart/related; boundary=" + boundary);
            }
            // The line break before the closing boundary belongs to the boundary, so the stored
            // file gets no extra bytes.
            body += content + "\r\n--" + boundary + "--\r\n";
            body_file = out + "/" + std::to_string(i) + ".body";
            // The temporary stream closes at the end of the statement, which writes the body out
            // in full.
            std::ofstream(body_file, std::ios::binary) << body;
        }
        // "next" makes curl start a new request with fresh options, which is why the headers are
        // written again for every file. Three files need two such lines.
        if (i > 0) config << "next\n";
        config << "url = " << bench::curl_value(url) << "\n";
        for (const auto& h : headers) config << "header = " << bench::curl_value(h) << "\n";
        // The "@" makes curl read the body from the file, and "data-binary" sends it unchanged as
        // a POST. "fail" turns an HTTP error status into a curl error.
        config << "data-binary = " << bench::curl_value("@" + body_file) << "\noutput = \"/dev/null\"\nfail\n";
    }
    return config ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return bench::cloud_main(argc, argv, "cloud_upload_bench", run, curl_config); }
