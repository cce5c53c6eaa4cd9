// Sends one file range as a PUT body through the HTTP client and prints the seconds it took.
// Usage: http_upload_bench URL FILE OFFSET LENGTH
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/http.hpp"

using namespace vedeve;

// Exits with 2 on wrong usage, 1 when the upload fails or falls short, and 0 only after printing
// the time.
int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: http_upload_bench URL FILE OFFSET LENGTH\n");
        return 2;
    }
    http::FileRange range{argv[2], std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10)};
    // The builder makes a POST request, so the method has to be replaced afterwards, before the
    // send.
    http::Request req = http::Request::post(argv[1], http::Body::file_range(range, "application/octet-stream"));
    req.method = "PUT";
    req.stall = http::StallLimit{64 * 1024, std::chrono::milliseconds(30'000)};
    http::Client client;
    auto start = std::chrono::steady_clock::now();
    auto r = client.send(req);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
        std::fprintf(stderr, "upload failed: %s\n", r.error().text.c_str());
        return 1;
    }
    // Integer division keeps the status class: 204 gives 2, 301 gives 3. The byte count is
    // compared as well, because a server can answer with success before it has taken the whole
    // range.
    if (r->status / 100 != 2 || r->bytes_sent != range.length) {
        std::fprintf(stderr, "upload answered %ld after %llu bytes\n", r->status,
                     static_cast<unsigned long long>(r->bytes_sent));
        return 1;
    }
    std::printf("%.3f\n", secs);
    return 0;
}
