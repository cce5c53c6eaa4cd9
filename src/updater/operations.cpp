// Check, download and install: each holds the inner lock from start to end, so they run one at
// a time in arrival order, and reports through `set` (never under the status lock).
#include "error/error.hpp"
#include "updater/updates.hpp"
#include "util/time.hpp"

namespace vedeve::updater {
namespace {

constexpr auto kReportEvery = std::chrono::milliseconds(250);

}  // namespace

UpdateStatus Updates::check(const app::AppHandle& app) {
    if (!config) return state::NotConfigured{};
    auto inner = this->inner();
    if (inner->bytes) return status();
    set(app, state::Checking{});
    inner->last_check = clock();

    UpdateStatus result = [&]() -> UpdateStatus {
        auto url = util::Url::parse(config->endpoint);
        if (!url) return state::Failed{"Update address is invalid: " + url.error()};
        if (url->scheme != "https") return state::Failed{"The update address must use https"};
        auto updater = Updater::build(config->endpoint, config->pubkey, transport);
        if (!updater) return state::Failed{updater.error()};
        auto found = updater->check();
        if (!found) return state::Failed{"Couldn't check for updates: " + found.error()};
        if (!*found) {
            inner->update.reset();
            return state::UpToDate{util::now_rfc3339()};
        }
        if ((*found)->url.scheme != "https")
            return state::Failed{"The update feed points at a download that isn't https. It was ignored."};
        inner->update = std::move(**found);
        return state::Available{inner->update->version, inner->update->notes};
    }();
    set(app, result);
    return result;
}

Result<UpdateStatus> Updates::download(const app::AppHandle& app) {
    auto inner = this->inner();
    if (inner->bytes) return status();
    if (!inner->update) return fail(kCheckFirst);
    const Update update = *inner->update;
    set(app, state::Downloading{update.version, 0, std::nullopt});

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
    auto bytes = [&]() -> Result<std::string, std::string> {
        if (!config) return Err(std::string("The program has no update configuration"));
        auto updater = TRY(Updater::build(config->endpoint, config->pubkey, transport));
        return updater.download(update, progress);
    }();

    UpdateStatus result = state::Ready{update.version};
    if (bytes)
        inner->bytes = std::make_shared<const std::string>(std::move(*bytes));
    else
        result = state::Failed{"The update was rejected and not kept: " + bytes.error()};
    set(app, result);
    return result;
}

Result<void> Updates::install(const app::AppHandle& app) {
    auto inner = this->inner();
    if (!inner->update || !inner->bytes) return fail(kDownloadFirst);
    auto target = [&]() -> Result<std::filesystem::path, std::string> {
        if (!config) return Err(std::string("The program has no update configuration"));
        auto updater = TRY(Updater::build(config->endpoint, config->pubkey, transport));
        return updater.install(*inner->update, *inner->bytes);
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
