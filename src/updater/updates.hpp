// The one record of where self-update stands, created at start-up and kept in AppState for the
// life of the process: the configuration (feed address and public key, or none), the current
// status behind the lock "update status", and the inner state (pending update, verified package,
// time of the last check, the network work under way) behind a lock taken in arrival order.
// That lock is never held across a network wait: a check or a download marks its work in the
// inner state, lets go while it talks to the network, and takes the lock again to record what it
// found. While one runs, a check (or a second download) answers the current status at once; a
// download waits for a running check to end, an install for any work to end. `status` and `set`
// are safe from any thread; the status lock is held only to copy or swap the value, never across
// I/O or the event.
#pragma once

#include <condition_variable>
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

// The network work under way, done without the inner lock.
enum class Work { None, Checking, Downloading };

struct Inner {
    // The pending update: the one a check last accepted.
    std::optional<Update> update;
    // The verified package, in an unnamed file in the install's folder; once set it stays for the
    // life of the process.
    std::shared_ptr<const package::File> package;
    // When the last check started, on the monotonic clock.
    std::optional<util::Clock::time_point> last_check;
    Work work = Work::None;
};

class Updates {
public:
    explicit Updates(std::optional<Config> config) : config(std::move(config)) {}
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    const std::optional<Config> config;

    // Seams, set before first use: how the updater makes requests, the monotonic clock of the
    // last check and of the progress reports, and the install root that downloads and installs
    // go to (the running program's).
    Transport transport;
    std::function<util::Clock::time_point()> clock = [] { return util::Clock::now(); };
    std::function<Result<InstallRoot, std::string>()> locate = running_install_root;

    // A copy of the current status; "notConfigured" without a configuration (never stored).
    UpdateStatus status() const;
    // Stores `status` and emits exactly one "update-status" event with it, also when it equals the
    // stored one; a failed emission is ignored.
    void set(const app::AppHandle& app, UpdateStatus status);

    // Asks the feed for a newer version. "notConfigured" without a configuration (nothing
    // changes); the stored status when a package is held or a check or download runs (nothing
    // asked, nothing emitted); otherwise "checking", then "upToDate", "available" or "failed", each emitted. A failure is
    // reported in the status, and a failed check keeps the pending update of an earlier one.
    UpdateStatus check(const app::AppHandle& app);
    // Downloads and verifies the pending update into the install root: "downloading" (then at
    // most one report per 250 ms), then "ready" with the package held, or "failed" with nothing
    // kept. Waits for a running check first. The stored status when a package is held or a
    // download runs; kCheckFirst without a pending update.
    Result<UpdateStatus> download(const app::AppHandle& app);
    // Waits for a running check or download, verifies the held package again, installs it and
    // restarts the program through the host's
    // restarter; returns only when the restarter does (the recording double) or on failure:
    // kDownloadFirst, or "The update couldn't be installed: …" with the status left "ready" and
    // nothing emitted. The job test is the caller's, before this is called.
    Result<void> install(const app::AppHandle& app);

    // The inner state, held until the returned lock ends; waiters are served in arrival order.
    class InnerLock {
    public:
        explicit InnerLock(Updates& u) : updates_(u), lock_(u.inner_mutex_) {}
        Inner& operator*() { return updates_.inner_; }
        Inner* operator->() { return &updates_.inner_; }
        // Lets go of the lock until `work` is no longer under way, then holds it again.
        void wait_while(Work work) {
            updates_.idle_.wait(lock_, [&] { return updates_.inner_.work != work; });
        }
        void wait_idle() {
            updates_.idle_.wait(lock_, [&] { return updates_.inner_.work == Work::None; });
        }
        // Ends the work under way and wakes those waiting for it.
        void end_work() {
            updates_.inner_.work = Work::None;
            updates_.idle_.notify_all();
        }

    private:
        Updates& updates_;
        std::unique_lock<util::FifoMutex> lock_;
    };
    InnerLock inner() { return InnerLock(*this); }

private:
    mutable util::Guarded<UpdateStatus> current_{"update status", state::Idle{}};
    util::FifoMutex inner_mutex_;
    std::condition_variable_any idle_;
    Inner inner_;
};

// The update state of this program, built from its configuration with the status "idle". It
// emits nothing; setup keeps it in AppState. A program started from its install root's "current"
// first removes the other version folders there (updater/install.hpp: prune_versions).
std::shared_ptr<Updates> manage();

}  // namespace vedeve::updater
