// Check, download and install. Each takes the inner lock in arrival order, but a check or a
// download lets go of it while it waits on the network, marking its work in the inner state, so
// "update_status" and a further check answer at once meanwhile. Reports go through `set` (never
// under the status lock).
#include "error/error.hpp"
#include "updater/updates.hpp"
#include "util/time.hpp"

namespace vedeve::updater {
namespace {

constexpr auto kReportEvery = std::chrono::milliseconds(250);

// Ends the work under way if the network step leaves by an exception, so no caller waits for ever.
class WorkGuard {
public:
    explicit WorkGuard(Updates& u) : u_(u) {}
    ~WorkGuard() {
        if (armed_) u_.inner().end_work();
    }
    void disarm() { armed_ = false; }

private:
    Updates& u_;
    bool armed_ = true;
};

}  // namespace

UpdateStatus Updates::check(const app::AppHandle& app) {
    if (!config) return state::NotConfigured{};
    {
        auto inner = this->inner();
        if (inner->package || inner->work != Work::None) return status();
        inner->work = Work::Checking;
        set(app, state::Checking{});
        inner->last_check = clock();
    }
    WorkGuard guard(*this);

    // The network step, without the lock.
    std::optional<Update> found;
    std::optional<std::string> failure;
    [&] {
        auto url = util::Url::parse(config->endpoint);
        if (!url) return void(failure = "Update address is invalid: " + url.error());
        if (url->scheme != "https") return void(failure = "The update address must use https");
        auto updater = Updater::build(config->endpoint, config->pubkey, transport);
        if (!updater) return void(failure = updater.error());
        auto offered = updater->check();
        if (!offered) return void(failure = "Couldn't check for updates: " + offered.error());
        found = std::move(*offered);
    }();

    auto inner = this->inner();
    UpdateStatus result = [&]() -> UpdateStatus {
        if (failure) return state::Failed{*failure};
        if (!found) {
            inner->update.reset();
            return state::UpToDate{util::now_rfc3339()};
        }
        if (found->url.scheme != "https")
            return state::Failed{"The update feed points at a download that isn't https. It was ignored."};
        inner->update = std::move(*found);
        return state::Available{inner->update->version, inner->update->notes};
    }();
    set(app, result);
    inner.end_work();
    guard.disarm();
    return result;
}

Result<UpdateStatus> Updates::download(const app::AppHandle& app) {
    std::optional<Update> pending;
    {
        auto inner = this->inner();
        inner.wait_while(Work::Checking);
        if (inner->package || inner->work == Work::Downloading) return status();
        if (!inner->update) return fail(kCheckFirst);
        pending = *inner->update;
        inner->work = Work::Downloading;
        set(app, state::Downloading{pending->version, 0, std::nullopt});
    }
    WorkGuard guard(*this);
    const Update& update = *pending;

    std::uint64_t received = 0;
    auto last_report = clock();
    auto progress = [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        received += chunk;
        const auto now = clock();
        // A clock that reads earlier than the last report counts as no time passed.
        if (now > last_report && now - last_report > kReportEvery) {
            last_report = now;
            set(app, state::Downloading{update.version, received, total});
        }
    };
    auto package = [&]() -> Result<std::shared_ptr<const package::File>, std::string> {
        if (!config) return Err(std::string("The program has no update configuration"));
        auto updater = TRY(Updater::build(config->endpoint, config->pubkey, transport));
        // The package goes where it will be installed, so a copy that can't update itself
        // downloads nothing.
        auto root = TRY(locate());
        return updater.download(update, progress, root.root);
    }();

    auto inner = this->inner();
    UpdateStatus result = state::Ready{update.version};
    if (package)
        inner->package = std::move(*package);
    else
        result = state::Failed{"The update was rejected and not kept: " + package.error()};
    set(app, result);
    inner.end_work();
    guard.disarm();
    return result;
}

Result<void> Updates::install(const app::AppHandle& app) {
    auto inner = this->inner();
    inner.wait_idle();
    if (!inner->update || !inner->package) return fail(kDownloadFirst);
    auto target = [&]() -> Result<std::filesystem::path, std::string> {
        if (!config) return Err(std::string("The program has no update configuration"));
        auto updater = TRY(Updater::build(config->endpoint, config->pubkey, transport));
        auto root = TRY(locate());
        return updater.install(*inner->update, *inner->package, root);
    }();
    if (!target) return fail("The update couldn't be installed: " + target.error());
    auto restarted = app->services().restarter->restart(*target);
    // Only a failed restart returns to here (or the tests' recording double, with success).
    if (!restarted)
        return fail("The update is installed, but VuskVedeve couldn't restart: " + restarted.error().display() +
                    ". Quit and open it again to use it.");
    return {};
}

}  // namespace vedeve::updater
