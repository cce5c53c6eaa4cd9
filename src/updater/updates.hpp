// The one record of where self-update stands, created at start-up and kept in AppState for the
// life of the process: the configuration (feed address and public key, or none), the current
// status behind the lock "update status", and the inner state (pending update, verified package,
// time of the last check) behind a lock that check, download and install hold for their whole
// run, taken in arrival order. `status` and `set` are safe from any thread; the status lock is held
// only to copy or swap the value, never across I/O or the event.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "updater/feed.hpp"
#include "updater/plugin.hpp"
#include "updater/status.hpp"
#include "util/sync.hpp"

namespace vedeve::updater {

// The texts that reach the user as errors of the update commands.
inline constexpr const char* kCheckFirst = "Check for updates first";
inline constexpr const char* kDownloadFirst = "Download the update first";
inline constexpr const char* kJobRunning =
    "A job is still running. Restart to update when it finishes, or stop it first: it resumes where it left off.";

// The fixed path of the feed below the update host.
inline constexpr std::string_view kFeedPath = "/vedeve/latest.json";

struct Config {
    std::string endpoint;  // the update host followed by "/vedeve/latest.json"
    std::string pubkey;    // the base64 of the updater's minisign public-key file
};

// The configuration from an update host address and a key: none when either is empty.
std::optional<Config> configuration(std::string_view host_address, std::string_view pubkey);
// This program's: the update host setting (platform::Remote::Update) and the built-in key, or
// the key the test host was given.
std::optional<Config> configuration();

// The updater public key built into this program (empty: not configured).
std::string_view built_in_pubkey();
// Replaces the built-in key for the rest of the process (the test host alone calls it, with its
// own knob's value or an empty text). Call before setup.
void replace_pubkey(std::string pubkey);

struct Inner {
    // The pending update: the one a check last accepted.
    std::optional<Update> update;
    // The verified package, held in memory; once set it stays for the life of the process.
    std::shared_ptr<const std::string> bytes;
    // When the last check started, on the monotonic clock.
    std::optional<util::Clock::time_point> last_check;
};

class Updates {
public:
    explicit Updates(std::optional<Config> config) : config(std::move(config)) {}
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    const std::optional<Config> config;

    // Seams, set before first use: how the updater makes requests, and the monotonic clock of
    // the last check and of the progress reports.
    Transport transport;
    std::function<util::Clock::time_point()> clock = [] { return util::Clock::now(); };

    // A copy of the current status; "notConfigured" without a configuration (never stored).
    UpdateStatus status() const;
    // Stores `status` and emits exactly one "update-status" event with it, also when it equals the
    // stored one; a failed emission is ignored.
    void set(const app::AppHandle& app, UpdateStatus status);

    // Asks the feed for a newer version. "notConfigured" without a configuration (nothing
    // changes); the stored status when a package is held (nothing asked, nothing emitted);
    // otherwise "checking", then "upToDate", "available" or "failed", each emitted. A failure is
    // reported in the status, and a failed check keeps the pending update of an earlier one.
    UpdateStatus check(const app::AppHandle& app);
    // Downloads and verifies the pending update: "downloading" (then at most one report per
    // 250 ms), then "ready" with the package held, or "failed" with nothing kept. The stored
    // status when a package is held; kCheckFirst without a pending update.
    Result<UpdateStatus> download(const app::AppHandle& app);
    // Verifies the held package again, installs it and restarts the program through the host's
    // restarter; returns only when the restarter does (the recording double) or on failure:
    // kDownloadFirst, or "The update couldn't be installed: …" with the status left "ready" and
    // nothing emitted. The job test is the caller's, before this is called.
    Result<void> install(const app::AppHandle& app);

    // The inner state, held until the returned lock ends; waiters are served in arrival order.
    class InnerLock {
    public:
        explicit InnerLock(Updates& u) : lock_(u.inner_mutex_), inner_(u.inner_) {}
        Inner& operator*() { return inner_; }
        Inner* operator->() { return &inner_; }

    private:
        std::unique_lock<util::FifoMutex> lock_;
        Inner& inner_;
    };
    InnerLock inner() { return InnerLock(*this); }

private:
    mutable util::Guarded<UpdateStatus> current_{"update status", state::Idle{}};
    util::FifoMutex inner_mutex_;
    Inner inner_;
};

// The update state of this program, built from its configuration with the status "idle". It
// emits nothing; setup keeps it in AppState.
std::shared_ptr<Updates> manage();

}  // namespace vedeve::updater
