#include "models/download.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "util/runtime.hpp"

namespace vedeve::models {

namespace {

std::optional<std::uint64_t> file_length(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Writes all of `data`; false with errno set on failure.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file's digest equals the catalogue's, computed on the blocking pool. A read error, or a
// hashing task that did not complete, is a mismatch.
bool digest_matches(const std::filesystem::path& path, const FileSpec& file) {
    auto digest = util::spawn_blocking("Model check", [path] { return sha256_file(path); }).get();
    return digest && *digest == file.sha256;
}

// Replaces `name` in `folder` by way of a temporary file in the same folder, flushed before the
// rename, so a reader never sees half of it.
Result<void> write_replacing(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
    auto target = folder / name;
    auto temporary = folder / (name + ".tmp");
    int fd;
    do fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail_io(errno);
    if (!write_all(fd, text) || ::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail_io(e);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(temporary.c_str());
        return fail_io(e);
    }
    return {};
}

Result<void> write_notice(const std::filesystem::path& folder, const std::string& text) {
    return write_replacing(folder, "NOTICE.txt", text);
}

// The digests kept in `folder`; none when the file is missing, too large or not read strictly
// (it is then read from the hub again and replaced).
std::vector<KeptDigest> kept_digests(const std::filesystem::path& folder) {
    const auto path = folder / kKeptDigestsFile;
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return {};
    // A few lines per file of a model: anything near this size is not ours.
    constexpr std::size_t kLimit = 64 * 1024;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kLimit) {
            if (n != 0) text.clear();
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto read = read_kept_digests(text);
    return read ? std::move(*read) : std::vector<KeptDigest>{};
}

}  // namespace

bool CheckFailures::exhausted() const {
    for (const auto& [name, count] : by_file)
        if (count >= kMaxFetches) return true;
    return false;
}

Result<LfsPointer> read_published(const FileSpec& file, const CancelTest& cancelled, const Timing& timing) {
    auto couldnt = [&](const std::string& why) {
        return fail("Couldn't read the published checksum of " + file.name + ": " + why);
    };
    if (!file.pointer) return couldnt("the catalogue names no published source for it");
    // The hub only: the mirror's copy of a digest would vouch for the mirror's own bytes.
    const std::string url = file.pointer->url();
    if (url.empty()) return couldnt("no address is set for the model hub");

    std::unique_ptr<http::Client> client;
    try {
        http::ClientOptions options;
        options.connect_timeout = timing.connect_timeout;
        options.request_timeout = timing.pointer_timeout;
        options.redirects = http::Redirects::off();
        options.protocols = http::Protocols::HttpsOnly;
        client = std::make_unique<http::Client>(std::move(options));
    } catch (const std::exception& e) {
        return couldnt(e.what());
    }
    http::Request request = http::Request::get(url);
    request.connect_timeout = timing.connect_timeout;
    request.request_timeout = timing.pointer_timeout;
    request.redirects = http::Redirects::off();
    request.protocols = http::Protocols::HttpsOnly;
    request.cancelled = cancelled;
    request.cancel_slice = timing.cancel_slice;
    std::string body;
    // One byte past the limit is enough to refuse the answer; the rest is never read.
    request.on_chunk = [&](std::string_view piece) {
        body.append(piece.substr(0, kMaxPointerBytes + 1 - body.size()));
        return body.size() <= kMaxPointerBytes;
    };
    auto sent = client->send(request);
    if (!sent) {
        if (sent.error().kind == http::FailureKind::Cancelled) return fail("Download cancelled");
        return couldnt(sent.error().text);
    }
    if (!is_success(sent->status)) return couldnt("the model hub answered HTTP " + std::to_string(sent->status));
    auto pointer = read_lfs_pointer(body);
    if (!pointer) return couldnt(pointer.error());
    if (pointer->size != file.size) return couldnt("the published size of " + file.name + " differs from the catalogue");
    return std::move(*pointer);
}

Result<ModelSpec> with_published_digests(const std::filesystem::path& folder, const ModelSpec& spec,
                                         const CancelTest& cancelled, const Timing& timing) {
    ModelSpec out = spec;
    if (std::none_of(out.files.begin(), out.files.end(), [](const FileSpec& f) { return f.sha256.empty(); }))
        return out;
    const auto kept = kept_digests(folder);
    std::vector<KeptDigest> keep;
    bool read_any = false;
    for (auto& file : out.files) {
        if (!file.sha256.empty()) continue;  // the build's digest always wins
        auto same = std::find_if(kept.begin(), kept.end(), [&](const KeptDigest& k) {
            return file.pointer && k.name == file.name && k.source == file.pointer->text && k.size == file.size;
        });
        if (same != kept.end()) {
            file.sha256 = same->sha256;
            keep.push_back(*same);
            continue;
        }
        auto pointer = read_published(file, cancelled, timing);
        if (!pointer) return fail(std::move(pointer).error());
        file.sha256 = pointer->sha256;
        keep.push_back({file.name, file.pointer->text, file.size, pointer->sha256});
        read_any = true;
    }
    if (read_any) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail_io(ec.value());
        TRY(write_replacing(folder, kKeptDigestsFile, kept_digests_text(keep)));
    }
    return out;
}

bool verify_published(const std::filesystem::path& folder, const ModelSpec& spec, const Timing& timing) {
    auto checked = with_published_digests(folder, spec, {}, timing);
    return checked && verify(folder, checked->files);
}

std::chrono::seconds retry_wait(std::uint32_t failures, std::chrono::system_clock::time_point now) {
    std::uint32_t doublings = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 10);
    std::uint64_t base = std::min<std::uint64_t>(5ull << doublings, 600);
    auto since_epoch = now.time_since_epoch();
    std::uint64_t nanos = 0;
    if (since_epoch.count() > 0) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
        nanos = static_cast<std::uint64_t>(ns % 1'000'000'000);
    }
    std::uint64_t jitter = nanos % (base / 10 + 1);
    return std::chrono::seconds(base + jitter);
}

Result<std::unique_ptr<http::Client>, std::string> client(const Timing& timing) {
    try {
        http::ClientOptions options;
        options.connect_timeout = timing.connect_timeout;
        options.stall = timing.stall;
        options.redirects = http::Redirects::up_to(timing.max_redirects);
        options.protocols = http::Protocols::HttpsOnly;
        return std::make_unique<http::Client>(std::move(options));
    } catch (const std::exception& e) {
        return Err(std::string(e.what()));
    }
}

Result<void> fetch(const http::Client& client, const std::string& url, const FileSpec& file,
                   const std::filesystem::path& part, std::uint64_t& have,
                   const std::function<void(std::uint64_t)>& written, const CancelTest& cancelled,
                   const Timing& timing) {
    if (have < file.size) {
        if (url.empty()) return fail("Couldn't reach the model source: no address is set for it");
        http::Request request = http::Request::get(url);
        request.connect_timeout = timing.connect_timeout;
        request.stall = timing.stall;  // with no whole-request limit: a large file may take hours
        request.redirects = http::Redirects::up_to(timing.max_redirects);
        request.protocols = http::Protocols::HttpsOnly;  // for the request and every redirect
        request.cancelled = cancelled;
        request.cancel_slice = timing.cancel_slice;
        if (have > 0) request.header("range", "bytes=" + std::to_string(have) + "-");

        int fd = -1;
        std::optional<int> write_errno;
        std::optional<long> answered;
        auto open_part = [&] {
            // Appended to when resuming, else started afresh; 0666 before the process mask.
            int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (have > 0 ? O_APPEND : O_TRUNC);
            do fd = ::open(part.c_str(), flags, 0666);
            while (fd < 0 && errno == EINTR);
            if (fd < 0) write_errno = errno;
            return fd >= 0;
        };
        auto take_status = [&](long status) {
            answered = status;
            // A source that ignores the range sends the whole file: start over.
            if (have > 0 && status != 206) have = 0;
            return is_success(status) && open_part();
        };
        request.on_status = take_status;
        request.on_chunk = [&](std::string_view data) {
            if (!write_all(fd, data)) {
                write_errno = errno;
                return false;
            }
            have += data.size();
            if (written) written(have);
            return have <= file.size;  // a source that sends too much is not read further
        };
        auto sent = client.send(request);
        if (fd >= 0) ::close(fd);
        if (write_errno) return fail_io(*write_errno);
        if (!sent) {
            const http::Failure& f = sent.error();
            if (f.kind == http::FailureKind::Cancelled) return fail("Download cancelled");
            bool headers = answered || (f.status && (*f.status < 300 || *f.status >= 400));
            return fail((headers ? "The model download was interrupted: " : "Couldn't reach the model source: ") +
                        f.text);
        }
        if (!answered) {
            // An answer without a body: its status still decides.
            if (!take_status(sent->status) && !write_errno)
                return fail("The model download failed (HTTP " + std::to_string(sent->status) + ")");
            if (fd >= 0) ::close(fd);
            if (write_errno) return fail_io(*write_errno);
        } else if (!is_success(*answered)) {
            return fail("The model download failed (HTTP " + std::to_string(*answered) + ")");
        }
    }
    if (have == file.size) return {};
    return fail(file.name + " was shorter than expected");
}

Result<void> download_model(const std::filesystem::path& folder, const ModelSpec& catalogued,
                            const Progress& progress, const CancelTest& cancelled, const Timing& timing,
                            CheckFailures* checks) {
    auto made = client(timing);
    if (!made) return fail(made.error());
    const http::Client& http = **made;
    // Every digest is known before the first byte of the model is fetched.
    const ModelSpec spec = TRY(with_published_digests(folder, catalogued, cancelled, timing));

    std::uint64_t total = 0;
    std::uint64_t done = 0;
    for (const auto& file : spec.files) {
        total += file.size;
        if (file_length(folder / file.name) == file.size) done += file.size;
    }
    auto tell = [&](std::uint64_t d) {
        if (progress) progress(d, total);
    };
    tell(done);

    for (const auto& file : spec.files) {
        auto final_path = folder / file.name;
        if (file_length(final_path) == file.size) {
            // A file of the right size still has to match: a damaged one beside a missing one
            // must not be taken as installed.
            if (digest_matches(final_path, file)) continue;
            std::error_code ignored;
            std::filesystem::remove(final_path, ignored);
            done -= file.size;
            tell(done);
        }
        std::error_code ec;
        std::filesystem::create_directories(final_path.parent_path(), ec);
        if (ec) return fail_io(ec.value());

        auto part = final_path;
        part += ".part";
        std::uint64_t have = file_length(part).value_or(0);
        if (have > file.size) {
            if (::unlink(part.c_str()) != 0 && errno != ENOENT) return fail_io(errno);
            have = 0;
        }
        if (file.urls.empty()) return fail("Couldn't download " + file.name);

        auto written = [&](std::uint64_t part_length) { tell(done + part_length); };
        std::optional<error::AppError> last;
        bool fetched = false;
        for (const auto& source : file.urls) {
            if (checks && checks->by_file[file.name] >= kMaxFetches) {
                last = error::msg(file.name + " didn't match its published checksum");
                break;
            }
            const bool requested = have < file.size;  // a complete ".part" is checked without a request
            auto got = fetch(http, source.url(), file, part, have, written, cancelled, timing);
            if (!got) {
                last = std::move(got).error();
                continue;
            }
            if (file_length(part).value_or(0) == file.size && digest_matches(part, file)) {
                if (::rename(part.c_str(), final_path.c_str()) != 0) return fail_io(errno);
                if (checks) checks->by_file.erase(file.name);  // only failures in a row count
                done += file.size;
                tell(done);
                fetched = true;
                break;
            }
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            have = 0;
            if (checks && requested) ++checks->by_file[file.name];
            last = error::msg(file.name + " didn't match its published checksum");
        }
        if (!fetched) return fail(std::move(*last));
    }
    return write_notice(folder, spec.notice);
}

void run_spec(std::shared_ptr<Manager> manager, const ModelSpec& spec) {
    const Timing& timing = manager->timing();
    const auto folder = manager->model_folder(spec);
    std::uint32_t failures = 0;
    // Kept for the whole run: a file that keeps failing its check is not fetched for ever.
    CheckFailures checks;
    std::string given_up;  // the reason once `checks` is exhausted
    auto stopped = [&] { return timing.stop && timing.stop(); };
    auto now_ready = [&] {
        manager->set(spec.id, ModelState::ready());
        failures = 0;
        manager->signal();
        manager->wait_for_change(spec);
    };
    while (!stopped()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        bool dirty = manager->take_dirty(spec.id);

        // Known good and still in place: wait for a change or a periodic look.
        if (!dirty && manager->is_ready(spec.id) && installed(folder, spec.files)) {
            manager->wait_for_change(spec);
            continue;
        }
        // Unchanged since its last digest check in this run.
        if (installed(folder, spec.files) && manager->stamps_unchanged(spec, folder)) {
            now_ready();
            continue;
        }
        // Without a digest nothing is checked, deleted or fetched.
        auto attempt = [&]() -> Result<void> {
            const ModelSpec checked = TRY(with_published_digests(folder, spec, {}, timing));
            // Every file present: one full digest check, which deletes what does not match.
            if (installed(folder, checked.files)) {
                auto verified = util::spawn_blocking("Model check", [folder, files = checked.files] {
                                    return verify(folder, files);
                                }).get();
                if (verified && *verified) return {};
            }
            if (checks.exhausted()) return fail(given_up);
            manager->set(spec.id, ModelState::downloading());
            auto report = [&](std::uint64_t done, std::uint64_t total) { manager->set_progress(spec.id, done, total); };
            return download_model(folder, checked, report, {}, timing, &checks);
        };
        auto outcome = attempt();
        if (outcome) {
            manager->remember_verified(spec, folder);
            now_ready();
            continue;
        }
        auto change = manager->changed();
        const std::string reason = outcome.error().display();
        if (checks.exhausted()) {
            // Given up until the next start; only a change (files put in place, another model
            // becoming ready) makes it look again, and it still fetches nothing.
            if (given_up.empty()) given_up = reason;
            manager->set(spec.id, ModelState::failed(given_up));
            if (stopped()) break;
            change.wait();
            continue;
        }
        if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
        manager->set(spec.id, ModelState::failed(reason));
        auto wait = retry_wait(failures, timing.wall_clock());
        if (timing.on_retry_wait) timing.on_retry_wait(wait);
        if (stopped()) break;
        // Another model becoming ready, or an invalidation, ends the wait at once.
        change.wait(util::scaled(wait));
    }
}

}  // namespace vedeve::models
