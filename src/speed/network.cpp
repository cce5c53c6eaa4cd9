/*
 * Measures latency, download and upload by timing HTTP requests with the caller's clock. Both
 * entry points build one Session, check its address before the first request, and hand it to the
 * phases, which share its client. Each exchange goes through Session::send, which turns transport
 * failures and refused statuses into one kind of error; TRY passes that up, so no partial result
 * is returned.
 */
#include "speed/network.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <utility>

#include "error/error.hpp"
#include "platform/remotes.hpp"

namespace vedeve::speed {

namespace {

using Clock = SteadyClock;

Unexpected<error::AppError> unreachable(std::string_view why) {
    return fail(std::string(kUnreachable) + std::string(why));
}

// Expects 400 to 599, the range send passes in: 404 gives "HTTP status client error (404 Not
// Found)", and a status without a known phrase shows the number alone.
std::string refused_status_text(long status) {
    const auto phrase = http::reason_phrase(status);
    return std::string(status < 500 ? "HTTP status client error (" : "HTTP status server error (") +
           std::to_string(status) + (phrase ? " " + std::string(*phrase) : std::string()) + ")";
}

http::ClientOptions client_options(http::Millis timeout) {
    http::ClientOptions options;
    options.request_timeout = timeout;
    return options;
}

// One measuring conversation: its client, the service's address and the clock.
class Session {
public:
    // Keeps a reference to the options, so they must outlive the session. Trailing slashes go
    // because the URL builders add their own: "host//" becomes "host", then "host/__up".
    explicit Session(const NetOptions& options)
        : client_(client_options(options.timeout)),
          options_(options),
          base_(options.base) {
        while (!base_.empty() && base_.back() == '/') base_.pop_back();
    }

    Result<void> check_address() const {
        auto allowed = platform::remote_allowed(base_);
        if (!allowed) return unreachable(allowed.error());
        return {};
    }

    Clock::time_point now() const { return options_.now(); }

    // Sends one request; a transport failure or a refused status (400 to 599) is the error.
    Result<http::Response> send(http::Request request) const {
        request.request_timeout = options_.timeout;
        auto answer = client_.send(request);
        if (!answer) return unreachable(answer.error().text);
        // Other statuses count as success here, so a phase goes on to time whatever answer it got.
        if (answer->status >= 400 && answer->status <= 599) return unreachable(refused_status_text(answer->status));
        return std::move(*answer);
    }

    std::string down_url(std::uint64_t bytes) const { return base_ + "/__down?bytes=" + std::to_string(bytes); }
    std::string up_url() const { return base_ + "/__up"; }

    // One upload of the shared zero-filled chunk; its answer is not read further than its head.
    Result<void> upload_chunk() const {
        // Built once, on the first upload, and then shared by every post, so filling the megabyte
        // is not repeated for each chunk.
        static const auto zeros = std::make_shared<const std::string>(kUploadChunkBytes, '\0');
        TRY(send(http::Request::post(up_url(), http::Body::shared(zeros, ""))));
        return {};
    }

private:
    http::Client client_;
    const NetOptions& options_;
    std::string base_;
};

// Orders doubles as IEEE 754's totalOrder does (-0 before +0; NaNs at the ends by sign).
bool total_order_less(double a, double b) {
    // Maps the bits to an integer that sorts like the double. For a negative value the shift gives
    // all ones, then 0x7FFF…, so every bit but the sign flips: -0 becomes -1 and +0 stays 0. Plain
    // < would give std::sort no valid order if a NaN were present.
    auto key = [](double d) {
        auto bits = std::bit_cast<std::int64_t>(d);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    return key(a) < key(b);
}

Result<double> median_latency_ms(const Session& session) {
    std::array<double, kLatencySamples> samples{};
    for (double& sample : samples) {
        const auto start = session.now();
        // Zero bytes are asked for, so the time is that of the exchange and not of a body.
        TRY(session.send(http::Request::get(session.down_url(0))));
        const double ms = std::chrono::duration<double, std::milli>(session.now() - start).count();
        // A clock that steps back gives 0 rather than a negative latency.
        sample = ms > 0 ? ms : 0;
    }
    std::sort(samples.begin(), samples.end(), total_order_less);
    // With five samples this is index 2, the third smallest, so up to two slow outliers, such as a
    // first request that has to connect, don't move the result.
    return samples[kLatencySamples / 2];
}

Result<double> download_mbps(const Session& session) {
    std::uint64_t received = 0;
    const auto start = session.now();
    auto request = http::Request::get(session.down_url(kDownloadBytes));
    request.on_chunk = [&](std::string_view chunk) {
        // Counted before the window is checked, so the chunk that ends the download is still part
        // of the rate.
        received += chunk.size();
        return !whole_seconds_passed(start, session.now(), kNetworkWindow);
    };
    // A stop on the 8-second mark is the normal end of a slow download, not a failure.
    TRY(session.send(std::move(request)));
    return network_rate(received, elapsed_seconds(start, session.now()));
}

Result<double> upload_mbps(const Session& session) {
    const auto start = session.now();
    std::uint64_t sent = 0;
    while (sent < kUploadLimitBytes) {
        // Checked only between posts: one begun at 7.9 s runs to its end, and its bytes and time
        // both count. Without a stop the loop makes eight posts.
        if (whole_seconds_passed(start, session.now(), kNetworkWindow)) break;
        TRY(session.upload_chunk());
        sent += kUploadChunkBytes;
    }
    return network_rate(sent, elapsed_seconds(start, session.now()));
}

}  // namespace

json::Json to_json(const SpeedResult& result) {
    json::Json out = json::Json::object();
    out["pingMs"] = result.ping_ms;
    out["downloadMbps"] = result.download_mbps;
    out["uploadMbps"] = result.upload_mbps;
    return out;
}

NetOptions service_options(http::Millis timeout) {
    NetOptions options;
    options.base = platform::remote_address(platform::Remote::SpeedTest);
    options.timeout = timeout;
    return options;
}

Result<SpeedResult> run(const NetOptions& options) {
    Session session(options);
    TRY(session.check_address());
    SpeedResult result;
    result.ping_ms = TRY(median_latency_ms(session));
    result.download_mbps = TRY(download_mbps(session));
    result.upload_mbps = TRY(upload_mbps(session));
    return result;
}

Result<double> upload_probe(const NetOptions& options) {
    Session session(options);
    TRY(session.check_address());
    const auto start = session.now();
    // No time window applies here; only the request time-out bounds each post, and a failure of
    // either ends the probe.
    for (int i = 0; i < 2; ++i) TRY(session.upload_chunk());
    return network_rate(2 * kUploadChunkBytes, elapsed_seconds(start, session.now()));
}

}  // namespace vedeve::speed
