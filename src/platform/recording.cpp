/*
 * Stands in for the desktop services by logging each request before answering it. The opener can
 * also play a browser: open_url logs the address, then starts a thread running browse, which adds
 * each answer to that log entry by its index. The index stays valid because entries are appended
 * and never removed. The log has its own mutex, separate from those guarding the opener's failure
 * text and mode and the picker's queue.
 */
#include "platform/recording.hpp"

#include "util/http.hpp"
#include "util/runtime.hpp"
#include "util/url.hpp"

namespace vedeve::platform {
namespace {

// Counts requests, the first included, so a redirect loop ends after ten.
constexpr int kMostHops = 10;

// The text between the first `open` and the next `close`, without tags; empty when absent.
std::string element_text(const std::string& page, const std::string& open, const std::string& close) {
    // Callers pass "<title" without its ">", so a tag with attributes matches too; the text starts
    // after the next ">".
    const auto start = page.find(open);
    if (start == std::string::npos) return {};
    const auto body = page.find('>', start);
    const auto end = page.find(close, body == std::string::npos ? start : body);
    if (body == std::string::npos || end == std::string::npos) return {};
    std::string out;
    // Nested tags are dropped and their text kept: "Hi <b>you</b>" gives "Hi you".
    bool in_tag = false;
    for (char c : page.substr(body + 1, end - body - 1)) {
        if (c == '<') in_tag = true;
        else if (c == '>') in_tag = false;
        else if (!in_tag) out += c;
    }
    return out;
}

// Tested before every request, the first one too, so an opened address elsewhere gets no visit at
// all. Any port passes.
bool on_loopback(const std::string& address) {
    auto url = util::Url::parse(address);
    return url && (url->scheme == "http" || url->scheme == "https") && url->host == "127.0.0.1";
}

// What the user's browser does with an opened address, as far as the sign-in tests need it.
void browse(const std::shared_ptr<RecordLog>& log, std::size_t index, std::string address) {
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(5);
    options.request_timeout = std::chrono::seconds(30);
    const http::Client client(options);
    for (int hop = 0; hop < kMostHops && on_loopback(address); ++hop) {
        auto answer = client.send(http::Request::get(address));
        if (!answer) {
            // A request without an answer is logged with a null status and the error text, and
            // ends the visit.
            log->add_visit(index, json::Json{{"status", nullptr}, {"error", answer.error().text}});
            return;
        }
        // Logged before the redirect test, so a redirecting answer appears in the log as well as
        // the page it leads to.
        log->add_visit(index, json::Json{{"status", answer->status},
                                         {"title", element_text(answer->body, "<title", "</title>")},
                                         {"heading", element_text(answer->body, "<h1", "</h1>")}});
        auto location = answer->headers.get("Location");
        if (answer->status < 300 || answer->status > 399 || !location) return;
        address = *location;
    }
}

}  // namespace

std::size_t RecordLog::add(std::string action, std::string target) {
    std::lock_guard lk(m_);
    entries_.push_back(Recorded{std::move(action), std::move(target), nullptr});
    return entries_.size() - 1;
}

void RecordLog::add_visit(std::size_t index, json::Json visit) {
    std::lock_guard lk(m_);
    auto& visits = entries_.at(index).visits;
    // The first visit turns null into an array; until then null tells to_json to leave "visits"
    // out.
    if (!visits.is_array()) visits = json::Json::array();
    visits.push_back(std::move(visit));
}

// Returns a copy, so a caller can go through it while a browser thread is still adding visits.
std::vector<Recorded> RecordLog::entries() const {
    std::lock_guard lk(m_);
    return entries_;
}

json::Json RecordLog::to_json() const {
    json::Json out = json::Json::array();
    // Takes no lock here: entries() locks the same mutex, which is not recursive.
    for (const auto& e : entries()) {
        json::Json entry{{"action", e.action}, {"target", e.target}};
        if (e.visits.is_array()) entry["visits"] = e.visits;
        out.push_back(std::move(entry));
    }
    return out;
}

Result<void> RecordingOpener::record(std::string action, std::string target, std::size_t* index) {
    const std::size_t at = log_.add(std::move(action), std::move(target));
    // Set before the failure test, as the request is logged even when it is answered with a
    // failure.
    if (index) *index = at;
    std::lock_guard lk(m_);
    if (failure_) return fail(*failure_);
    return {};
}

Result<void> RecordingOpener::open_url(std::string_view url) {
    std::size_t index = 0;
    // A set failure returns here, so no browser thread starts.
    TRY(record("url", std::string(url), &index));
    BrowserMode mode;
    {
        // The mode is copied so that the lock is not held while the thread starts.
        std::lock_guard lk(m_);
        mode = mode_;
    }
    // The thread holds its own share of the log and its own copy of the address, so it may outlive
    // both the opener and the caller's text.
    if (mode == BrowserMode::Follow) {
        // The opener returns first, as a real browser starts on its own: the caller may serve the
        // address only once open_url is back.
        TRY(util::spawn_thread("Browser double", [log = log_ptr_, index, address = std::string(url)] {
            browse(log, index, address);
        }));
    }
    return {};
}

void RecordingOpener::set_browser_mode(BrowserMode mode) {
    std::lock_guard lk(m_);
    mode_ = mode;
}

Result<void> RecordingOpener::open_path(const std::filesystem::path& path) { return record("path", path.string()); }

Result<void> RecordingOpener::reveal_canonical(const std::filesystem::path& canonical) {
    return record("reveal", canonical.string());
}

void RecordingOpener::set_failure(std::optional<std::string> text) {
    std::lock_guard lk(m_);
    failure_ = std::move(text);
}

Result<std::optional<std::filesystem::path>> RecordingPicker::pick_folder(std::string_view title) {
    log_.add("pick", std::string(title));
    std::lock_guard lk(m_);
    // A cancel is a success holding no path, not an error.
    if (answers_.empty()) return std::optional<std::filesystem::path>{};
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return std::optional<std::filesystem::path>(std::move(next));
}

// New answers go behind those still waiting: queueing a and b, then c, answers a, b, c, then
// cancels.
void RecordingPicker::queue(std::vector<std::filesystem::path> answers) {
    std::lock_guard lk(m_);
    for (auto& a : answers) answers_.push_back(std::move(a));
}

Result<void, EjectFailure> RecordingEjectTool::unmount(const std::string& device) {
    log_.add("unmount", device);
    return {};
}

Result<void, EjectFailure> RecordingEjectTool::power_off(const std::string& drive) {
    log_.add("power_off", drive);
    return {};
}

// Success comes back to the caller, which therefore runs on in the same process.
Result<void> RecordingRestarter::restart(const std::filesystem::path& executable) {
    log_.add("restart", executable.string());
    return {};
}

}  // namespace vedeve::platform
