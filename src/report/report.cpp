/*
 * Counts a job's preview uploads and posts them to the gallery service, from a background thread
 * during the run and from the caller's thread at its end. Reporter::start spawns the thread, whose
 * loop reads the counts, sends them and sleeps on the shared State until the next tick or the stop
 * signal. finish fires that signal, waits for the loop's result and sends the final report only if
 * an earlier one was accepted. Thread and Reporter share ownership of State, so the thread can
 * outlast a Reporter that is destroyed without finish.
 */
#include "report/report.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "db/store.hpp"
#include "folio/doded.hpp"
#include "platform/remotes.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::report {

namespace {

using util::Clock;

std::mutex machine_info_mu;
std::filesystem::path machine_info_path = "/etc/machine-info";

// Returns a copy made under the lock, so the file is read without holding the mutex.
std::filesystem::path machine_info() {
    std::lock_guard lk(machine_info_mu);
    return machine_info_path;
}

// A value of an environment-style file with its shell quoting undone: "…" (backslash escapes
// \" \\ \$ \`), '…' (taken as it stands) or bare (a backslash escapes the next character).
std::string unquote(std::string_view v) {
    std::string out;
    std::size_t i = 0;
    // Quoted and bare pieces may follow one another and are joined: "a b"'c'\d gives a bcd. A
    // quote that is never closed runs to the end of the value.
    while (i < v.size()) {
        const char c = v[i];
        if (c == '"') {
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                // Before any other character the backslash itself is kept, so "a\n" yields a, a
                // backslash and n.
                if (v[i] == '\\' && i + 1 < v.size() && std::string_view("\"\\$`").find(v[i + 1]) != std::string_view::npos)
                    ++i;
                out += v[i];
            }
            ++i;
        } else if (c == '\'') {
            for (++i; i < v.size() && v[i] != '\''; ++i) out += v[i];
            ++i;
        } else if (c == '\\' && i + 1 < v.size()) {
            out += v[i + 1];
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::optional<std::string> pretty_hostname(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::optional<std::string> found;
    std::string line;
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        // The loop does not stop at a match, so the last assignment in the file wins.
        found = unquote(std::string_view(line).substr(key.size()));
    }
    // An empty value counts as no name, which lets device fall back to the host name.
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::optional<std::string> host_name() {
    // The zeroed buffer, with its last byte held back from gethostname, keeps the text terminated.
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
}

std::int64_t clamp_count(std::int64_t v, std::int64_t total) { return std::clamp<std::int64_t>(v, 0, total); }

}  // namespace

// What the report thread and its runner share: the stop signal and the thread's result.
struct Reporter::State {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    // Kept apart from result because an empty result is also a valid end; wait_end could not tell
    // it from a thread still running.
    bool done = false;
    std::optional<Sent> result;

    // Waits `period` or until the stop signal; true when stopped.
    bool wait_stop(Clock::duration period) {
        std::unique_lock lk(mu);
        // The predicate is tested before the first sleep, so a stop fired while a report was being
        // sent is not lost.
        return cv.wait_for(lk, period, [&] { return stop; });
    }
    void fire() {
        {
            std::lock_guard lk(mu);
            stop = true;
        }
        cv.notify_all();
    }
    void end(std::optional<Sent> sent) {
        {
            std::lock_guard lk(mu);
            done = true;
            result = sent;
        }
        cv.notify_all();
    }
    std::optional<Sent> wait_end() {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return done; });
        return result;
    }
};

std::filesystem::path set_machine_info(std::filesystem::path path) {
    std::lock_guard lk(machine_info_mu);
    return std::exchange(machine_info_path, std::move(path));
}

std::optional<std::string> device_name(std::string_view raw) {
    const std::string text = util::trim_white_space(util::lossy_utf8(raw));
    if (text.empty()) return std::nullopt;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only first bytes are counted. When
        // the 81st character starts, i is its offset and the text before it holds exactly 80.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == 80) return text.substr(0, i);
        ++chars;
    }
    return text;
}

std::optional<std::string> device() {
    auto raw = pretty_hostname(machine_info());
    if (!raw) raw = host_name();
    if (!raw) return std::nullopt;
    return device_name(*raw);
}

std::optional<Counts> counters(db::Store& store, std::string_view job_id) {
    auto c = store.counts(job_id);
    if (!c) return std::nullopt;
    Counts out;
    // The total is raised to 0 first because std::clamp needs a lower bound no greater than the
    // upper one. With a total of 5, a count of 7 becomes 5 and -1 becomes 0.
    out.total = std::max<std::int64_t>(c->photos, 0);
    out.uploaded = clamp_count(c->uploads_done, out.total);
    out.failed = clamp_count(c->uploads_failed, out.total);
    return out;
}

SendResult send(const pipeline::Env& env, std::string_view job_id, std::string_view gallery_id, std::string_view state,
                const std::optional<std::string>& collection_id, const std::optional<std::string>& device,
                const Counts& counts) {
    json::Json body = json::Json::object();
    body["jobKey"] = std::string(job_id);
    body["collectionId"] = collection_id ? json::Json(*collection_id) : json::Json(nullptr);
    body["total"] = counts.total;
    body["uploaded"] = counts.uploaded;
    body["failed"] = counts.failed;
    body["state"] = std::string(state);
    body["device"] = device ? json::Json(*device) : json::Json(nullptr);

    const std::string url = folio::gallery_path(env.server, gallery_id, "/vedeve-uploads");
    // A refused address returns here, before the bearer token is attached to a request.
    if (auto allowed = platform::remote_allowed(url, platform::LoopbackHttp::Always); !allowed)
        return {Delivery::failed, allowed.error()};
    auto request = http::Request::post(url, http::Body::json(json::write(body)));
    request.bearer(env.token);
    auto sent = env.http->send(request);
    long status = 0;
    if (sent) {
        status = sent->status;
    } else if (sent.error().status) {
        status = *sent.error().status;  // the answer's body is not read anyway
    } else {
        return {Delivery::failed, sent.error().text};
    }
    if (status >= 200 && status <= 299) return {Delivery::accepted, {}};
    if (status == 404 || status == 405) return {Delivery::unsupported, {}};
    return {Delivery::failed, "VuskFolio answered " + std::to_string(status)};
}

namespace {

// The periodic reports of one run; the result is the last accepted report, none when nothing
// was accepted or the service has no report endpoint.
std::optional<Sent> report_loop(const pipeline::Env& env, const std::string& job_id, const std::string& gallery_id,
                                const std::optional<std::string>& collection_id, Reporter::State& state) {
    // Read once per run; a name changed later shows up only in the final report, where finish
    // reads it again.
    const auto name = device();
    const auto tick = util::scaled(std::chrono::seconds(15));
    const auto resend = util::scaled(std::chrono::seconds(60));
    std::optional<std::pair<Sent, Clock::time_point>> last;
    for (;;) {
        // Unreadable counts or a total of 0 skip this tick but do not end the loop, so reports can
        // begin later.
        if (auto now = counters(*env.store, job_id); now && now->total > 0) {
            const bool unchanged = last && last->first == *now && Clock::now() - last->second < resend;
            if (!unchanged) {
                auto result = send(env, job_id, gallery_id, "uploading", collection_id, name, *now);
                // Only an accepted report updates last. After a failure the same counts therefore
                // still differ from it, or its age keeps growing, and a later tick tries again.
                if (result.delivery == Delivery::accepted) last = std::make_pair(*now, Clock::now());
                // Returning none discards even an earlier accepted report, so finish sends no
                // final one.
                if (result.delivery == Delivery::unsupported) return std::nullopt;
            }
        }
        if (state.wait_stop(tick)) break;
    }
    if (!last) return std::nullopt;
    return last->first;
}

}  // namespace

std::optional<Reporter> Reporter::start(std::shared_ptr<const pipeline::Env> env, std::string job_id,
                                        std::string gallery_id, std::optional<std::string> collection_id) {
    auto state = std::make_shared<State>();
    // The thread owns copies of all it uses, and its shared pointer to Env keeps that alive for as
    // long as the loop runs.
    auto started = util::spawn_thread("Upload reports", [env, state, job_id = std::move(job_id),
                                                          gallery_id = std::move(gallery_id),
                                                          collection_id = std::move(collection_id)] {
        std::optional<Sent> result;
        try {
            result = report_loop(*env, job_id, gallery_id, collection_id, *state);
        } catch (...) {
            // A crashed report thread only loses its reports; the runner must not wait forever.
            state->end(std::nullopt);
            throw;
        }
        state->end(result);
    });
    if (!started) return std::nullopt;
    return Reporter(std::move(state));
}

Reporter::~Reporter() {
    // Only signals and does not wait, so destruction does not block on a request in progress. The
    // pointer is null after a move or after finish.
    if (state_) state_->fire();
}

void Reporter::finish(const pipeline::Env& env, const std::string& job_id) && {
    // Taking the pointer out leaves the destructor nothing to stop and makes a second finish
    // return at once.
    auto state = std::move(state_);
    if (!state) return;
    state->fire();
    // Waiting for the thread to end ensures that no "uploading" report is sent after the final
    // one.
    if (!state->wait_end()) return;
    // Read afresh, so the final report uses the job's present gallery and collection rather than
    // the values given to start.
    auto job = env.store->job(job_id);
    if (!job) return;
    auto counts = counters(*env.store, job_id);
    if (!counts) return;
    // With 9 of 10 uploaded the state is "stopped"; a total of 0 also gives "stopped", although
    // both counts are equal.
    const char* final_state = counts->total > 0 && counts->uploaded == counts->total ? "finished" : "stopped";
    const auto name = device();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(util::scaled(std::chrono::seconds(2)));
        auto result = send(env, job_id, job->gallery_id, final_state, job->target_collection_id, name, *counts);
        // An accepted and an unsupported answer both end the loop, as a second try would change
        // neither.
        if (result.delivery != Delivery::failed) return;
    }
}

}  // namespace vedeve::report
