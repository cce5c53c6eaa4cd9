/*
 * Takes signed part uploads and keeps them as files that can be read back. Installing builds one
 * shared state (signing key and folder) from the settings, then registers a hook and a folder for
 * incoming bodies. The hook checks each PUT, renames an accepted body into place and answers with
 * its ETag. The URL builder and the check share `signature`, so a change to it moves both sides
 * together.
 */
#include "fakes/storage_fake.hpp"

#include <charconv>
#include <fstream>

#include "support/fake_files.hpp"
#include "util/json.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"

namespace vedeve::fakes {

namespace {

constexpr std::string_view kParts = "/parts/";

// Newlines keep neighbouring fields apart: without them part 1 with expiry 23 and part 12 with
// expiry 3 would hash the same text.
std::string signature(const std::string& key, const std::string& upload_id, std::int64_t n, std::int64_t expires) {
    return util::sha256_hex(key + "\n" + upload_id + "\n" + std::to_string(n) + "\n" + std::to_string(expires));
}

// The whole text must be one number: `12x`, an empty string and a value too big for T all give
// nullopt.
template <class T>
std::optional<T> number(std::string_view s) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// The value of one query pair, as sent.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // The size test comes first so that `pair[name.size()]` stays in range; the `=` test keeps
        // `expires` from matching `expiresx=5`. The first match wins.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=')
            return std::string(pair.substr(name.size() + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

Reply put_part(StorageState& s, const Request& r) {
    // Each refusal below calls this to remove the body's file. The error code keeps a failed
    // removal from throwing in place of the answer.
    auto drop_body = [&] {
        std::error_code ec;
        if (r.body_file) std::filesystem::remove(*r.body_file, ec);
    };
    if (r.header("Authorization") || r.header("Content-Type")) {
        drop_body();
        return Reply::text(400, "a signed part URL takes neither Authorization nor Content-Type\n");
    }
    std::string_view rest = std::string_view(r.path).substr(kParts.size());
    auto slash = rest.find('/');
    const std::string upload_id(rest.substr(0, slash));
    auto n = slash == std::string_view::npos ? std::nullopt : number<std::int64_t>(rest.substr(slash + 1));
    auto expires = number<std::int64_t>(query_value(r.query, "expires").value_or(""));
    // Held to the end, so the ETag is computed from the copy just moved in, not from one that a
    // parallel PUT of the same part put there.
    std::lock_guard lk(s.mu);
    if (upload_id.empty() || !n || *n < 1 || !expires) {
        drop_body();
        return Reply::text(404, "no such part\n");
    }
    // A missing signature is nullopt, which is unequal to any string, so it is refused here too.
    // An expiry equal to the present second counts as passed.
    if (query_value(r.query, "signature") != signature(s.key, upload_id, *n, *expires) ||
        *expires <= util::unix_now()) {
        drop_body();
        return Reply::text(403, "the part URL has expired or its signature doesn't match\n");
    }
    if (!r.body_complete || !r.body_file) {
        drop_body();
        return Reply::text(400, "the part's body ended early\n");
    }
    const auto target = stored_part(s.dir, upload_id, *n);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::rename(*r.body_file, target);
    return Reply(200, {}, {}, {{"ETag", storage_etag(target)}});
}

Result<void, std::string> apply_settings(StorageState& s, const std::string& text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return Err(std::string("storage settings must be a JSON object"));
    std::lock_guard lk(s.mu);
    // Settings before a bad one are already applied when the error returns; the installer then
    // throws and drops the state.
    for (const auto& [key, val] : parsed->items()) {
        if (!val.is_string()) return Err("storage setting `" + key + "` must be a string");
        if (key == "key") s.key = val.get<std::string>();
        else if (key == "dir") s.dir = val.get<std::string>();
        else return Err("unknown storage setting `" + key + "`");
    }
    return {};
}

}  // namespace

std::filesystem::path stored_part(const std::filesystem::path& dir, const std::string& upload_id, std::int64_t n) {
    return dir / upload_id / (std::to_string(n) + ".part");
}

std::string storage_etag(const std::filesystem::path& file) {
    return "\"" + testkit::file_sha256(file).substr(0, 32) + "\"";
}

std::string storage_part_url(const std::string& base, const std::string& key, const std::string& upload_id,
                             std::int64_t n, std::int64_t expires) {
    return base + std::string(kParts) + upload_id + "/" + std::to_string(n) + "?expires=" + std::to_string(expires) +
           "&signature=" + signature(key, upload_id, n, expires);
}

std::shared_ptr<StorageState> install_storage_state(FakeService& service, std::optional<std::filesystem::path> dir) {
    auto state = std::make_shared<StorageState>();
    if (auto settings = service.module_settings("storage")) {
        if (auto applied = apply_settings(*state, *settings); !applied) throw std::runtime_error(applied.error());
    }
    if (dir) state->dir = *dir;
    if (state->dir.empty()) state->dir = testkit::new_folder("storage-fake");
    std::filesystem::create_directories(state->dir);
    service.set_hook("PUT", "/parts/*", [state](const Request& r) { return put_part(*state, r); });
    // Incoming bodies land under the same root as the parts, which lets `put_part` move them by
    // rename rather than copy.
    service.set_body_dir("PUT", "/parts/*", state->dir / "incoming");
    return state;
}

void install_storage(FakeService& service) { install_storage_state(service); }

// `dir_` is declared before `service_`, so the folder exists before the service uses it and is
// destroyed after it.
StorageFake::StorageFake()
    : service_(FakeService::start({Listener::Raw, false})), state_(install_storage_state(*service_, dir_.path())) {}

void StorageFake::read_slowly(std::uint64_t bytes_per_second) {
    Reply r;
    r.use_hook = true;
    r.faults.slow_read = bytes_per_second;
    reply(std::move(r));
}

void StorageFake::stop_reading() {
    Reply r;
    r.use_hook = true;
    r.faults.stall_forever = true;
    reply(std::move(r));
}

std::optional<std::string> StorageFake::part(const std::string& upload_id, std::int64_t n) const {
    std::ifstream in(stored_part(state_->dir, upload_id, n), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vedeve::fakes
