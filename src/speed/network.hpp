// The internet speed test ("speed_test": latency, download and upload) and the short upload probe
// ("upload_probe") against a speed-test service that answers `GET /__down?bytes=N` with N bytes
// and takes `POST /__up`. Every figure is measured on this side from ordinary requests, strictly
// one after another on one client per call; nothing is retried and a failure in any phase ends the
// whole test with "Speed test could not reach the internet: {}". The functions block (a request
// may take up to its time-out), so commands run them on the blocking pool. Stateless; safe from
// any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "error/error.hpp"
#include "speed/clock.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::speed {

inline constexpr std::uint64_t kDownloadBytes = 25'000'000;
inline constexpr std::uint64_t kUploadChunkBytes = 1'000'000;
inline constexpr std::uint64_t kUploadLimitBytes = 8'000'000;
inline constexpr int kLatencySamples = 5;
inline constexpr std::chrono::seconds kNetworkWindow{8};
inline constexpr http::Millis kSpeedTestTimeout{30'000};
inline constexpr http::Millis kProbeTimeout{20'000};
inline constexpr const char* kUnreachable = "Speed test could not reach the internet: ";

struct SpeedResult {
    double ping_ms = 0;        // median latency
    double download_mbps = 0;  // megabits per second
    double upload_mbps = 0;
};

// {"pingMs", "downloadMbps", "uploadMbps"} in that order, unrounded.
json::Json to_json(const SpeedResult& result);

struct NetOptions {
    std::string base;  // the service's base address; trailing slashes are ignored
    http::Millis timeout = kSpeedTestTimeout;  // whole request, to the end of its body
    Now now = steady_now();
};

// The options of the commands: the configured speed-test address and the given time-out.
NetOptions service_options(http::Millis timeout);

// Latency (the median of five empty downloads), download (25,000,000 bytes or until 8 whole
// seconds have passed, whatever arrived counting) and upload (1,000,000-byte posts until
// 8,000,000 bytes are sent or 8 whole seconds have passed).
Result<SpeedResult> run(const NetOptions& options);

// Two 1,000,000-byte posts: 16 divided by their seconds, in megabits per second.
Result<double> upload_probe(const NetOptions& options);

}  // namespace vedeve::speed
