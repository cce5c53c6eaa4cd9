/*
 * Checks the test environment variables and hands their values to the core. Each reader takes one
 * raw value, or null when the variable is unset, and returns a typed value or a message naming the
 * variable; the readers change no settings themselves. apply_test_knobs fetches the variables,
 * runs the readers and passes the results to the setters, and the first bad value ends it with
 * that message.
 */
#include "testhost/knobs.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <optional>

#include "cloud/oauth.hpp"
#include "llama/llama.hpp"
#include "models/catalogue.hpp"
#include "pipeline/copy_pace.hpp"
#include "search/indexer.hpp"
#include "updater/updates.hpp"
#include "util/http.hpp"
#include "util/runtime.hpp"

namespace vedeve::testhost {

namespace {

constexpr const char* kTimeScale = "VUSK_VEDEVE_TEST_TIME_SCALE";
constexpr const char* kCaFile = "VUSK_VEDEVE_TEST_CA_FILE";
constexpr const char* kCopyRate = "VUSK_VEDEVE_TEST_COPY_RATE";
constexpr const char* kMountinfo = "VUSK_VEDEVE_TEST_MOUNTINFO";
constexpr const char* kSysfs = "VUSK_VEDEVE_TEST_SYSFS";
constexpr const char* kCatalogue = "VUSK_VEDEVE_TEST_CATALOGUE";
constexpr const char* kUpdatePubkey = "VUSK_VEDEVE_TEST_UPDATE_PUBKEY";
constexpr const char* kLlamaDir = "VUSK_VEDEVE_TEST_LLAMA_DIR";
constexpr unsigned kMaxScale = 1'000'000;
constexpr std::uint64_t kMaxCopyRate = 1'000'000'000'000;

// A whole decimal number from 1 to `max`, nothing before or after it.
template <class T>
std::optional<T> whole_number(const char* value, T max) {
    // from_chars takes no leading space or plus sign, and no minus sign for an unsigned type.
    // "12x" stops before the end, "" has no digits and a number too large for T sets ec, so all of
    // these are refused, as is "0". With a max of 1000000, "1000000" passes and "1000001" does
    // not.
    T n = 0;
    const char* end = value + std::strlen(value);
    auto [ptr, ec] = std::from_chars(value, end, n);
    if (ec != std::errc() || ptr != end || n == 0 || n > max) return std::nullopt;
    return n;
}

// VUSK_VEDEVE_TEST_OAUTH_{DROPBOX,BOX,GDRIVE}_{ID,SECRET}: a cloud drive's OAuth client id or
// secret in place of the build's; each variable that is set replaces its half.
void apply_oauth_knobs() {
    using cloud::Provider;
    const std::pair<Provider, const char*> providers[] = {
        {Provider::Dropbox, "DROPBOX"}, {Provider::Box, "BOX"}, {Provider::GoogleDrive, "GDRIVE"}};
    for (const auto& [provider, name] : providers) {
        const std::string prefix = std::string("VUSK_VEDEVE_TEST_OAUTH_") + name;
        const char* id = std::getenv((prefix + "_ID").c_str());
        const char* secret = std::getenv((prefix + "_SECRET").c_str());
        // A drive with neither variable set keeps its settings untouched. A variable set to empty
        // text counts as set, because only null is tested.
        if (!id && !secret) continue;
        // Starts from the current settings so that the half without a variable survives: with only
        // the BOX_ID variable set, Box gets a new id and keeps its secret.
        auto settings = cloud::oauth::client_settings(provider);
        if (id) settings.id = id;
        if (secret) settings.secret = secret;
        cloud::oauth::set_client_settings(provider, std::move(settings));
    }
}

}  // namespace

}  // namespace vedeve::testhost


namespace vedeve::testhost {

Result<std::vector<models::TestEntry>, std::string> read_catalogue(const char* path) {
    if (!path) return std::vector<models::TestEntry>{};
    // Puts the variable and the path before the reason, since read_catalogue_text knows neither.
    auto bad = [&](const std::string& why) { return Err(std::string(kCatalogue) + ": " + path + ": " + why); };
    std::ifstream in(path, std::ios::binary);
    if (!in) return bad("cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    auto entries = read_catalogue_text(text.str());
    if (!entries) return bad(entries.error());
    return std::move(entries).value();
}

Result<unsigned, std::string> read_time_scale(const char* value) {
    if (!value) return 1u;
    if (auto scale = whole_number(value, kMaxScale)) return *scale;
    return Err(std::string(kTimeScale) + " must be a whole number from 1 to " + std::to_string(kMaxScale) +
               ", not \"" + value + "\"");
}

Result<std::uint64_t, std::string> read_copy_rate(const char* value) {
    // Zero can only mean unset, because whole_number refuses a written "0"; the cap's "none" value
    // therefore cannot be chosen by mistake.
    if (!value) return std::uint64_t{0};
    if (auto rate = whole_number(value, kMaxCopyRate)) return *rate;
    return Err(std::string(kCopyRate) + " must be a whole number of bytes per second from 1 to " +
               std::to_string(kMaxCopyRate) + ", not \"" + value + "\"");
}

Result<std::shared_ptr<const platform::Volumes>, std::string> read_volumes(const char* mountinfo, const char* sysfs) {
    auto chosen = [](const char* variable, const char* value, const char* standard) -> Result<std::filesystem::path, std::string> {
        // The standard path is taken without a check; only a path given by a variable has to
        // exist.
        if (!value) return std::filesystem::path(standard);
        std::error_code ec;
        // The error_code overload does not throw, so a path that cannot be examined ends in the
        // same message as a missing one.
        if (!*value || !std::filesystem::exists(value, ec))
            return Err(std::string(variable) + " must name an existing path, not \"" + value + "\"");
        return std::filesystem::path(value);
    };
    auto table = TRY(chosen(kMountinfo, mountinfo, "/proc/self/mountinfo"));
    auto root = TRY(chosen(kSysfs, sysfs, "/sys"));
    return std::make_shared<const platform::Volumes>(std::move(table), std::move(root));
}

Result<std::optional<std::filesystem::path>, std::string> read_llama_dir(const char* value) {
    if (!value) return std::optional<std::filesystem::path>();
    std::error_code ec;
    // is_directory follows symbolic links, so a link to a folder is accepted; a plain file is not.
    if (!*value || !std::filesystem::is_directory(value, ec))
        return Err(std::string(kLlamaDir) + " must name an existing folder, not \"" + value + "\"");
    return std::optional<std::filesystem::path>(value);
}

Result<void, std::string> apply_test_knobs(platform::RecordingServices& doubles) {
    doubles.volumes = TRY(read_volumes(std::getenv(kMountinfo), std::getenv(kSysfs)));
    unsigned scale = TRY(read_time_scale(std::getenv(kTimeScale)));
    std::uint64_t copy_rate = TRY(read_copy_rate(std::getenv(kCopyRate)));
    // Unlike the values around it, the CA file is applied as soon as it is read, because
    // set_extra_ca_file itself reports whether the file is usable.
    if (const char* ca = std::getenv(kCaFile)) {
        if (auto trusted = http::set_extra_ca_file(ca); !trusted) return Err(std::string(kCaFile) + ": " + trusted.error());
    }
    auto catalogue = TRY(read_catalogue(std::getenv(kCatalogue)));
    auto llama_dir = TRY(read_llama_dir(std::getenv(kLlamaDir)));
    // The entries can be well formed and still be refused here, so the message gets the same
    // variable and path prefix that read_catalogue gives its own errors.
    if (auto used = models::use_test_entries(catalogue); !used)
        return Err(std::string(kCatalogue) + ": " + std::getenv(kCatalogue) + ": " + used.error());
    // The steps from here on report no errors. A bad variable has returned by now, so it leaves
    // the time scale, server folder, copy cap and OAuth settings unchanged; the volumes and the
    // extra CA file may already be in place. Add a new check above this line.
    util::set_time_scale(scale);
    if (llama_dir) llama::use_server_folder(*llama_dir);
    pipeline::set_copy_rate_cap(copy_rate);
    // The indexer's background priority is checked in-process; here it would only let a busy
    // test machine starve the indexer past the tests' waits.
    search::set_background_priority(false);
    apply_oauth_knobs();
    // The test host's key comes from this knob alone, never from the build. Any text passes:
    // a key that does not decode must reach the updater's own check.
    const char* update_key = std::getenv(kUpdatePubkey);
    updater::replace_pubkey(update_key ? update_key : "");
    return {};
}

}  // namespace vedeve::testhost
