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

// Replaces "NOTICE.txt" in `folder` by way of a temporary file in the same folder, flushed before
// the rename, so a reader never sees half a notice.
Result<void> write_notice(const std::filesystem::path& folder, const std::string& text) {
    auto target = folder / "NOTICE.txt";
    auto temporary = folder / "NOTICE.txt.tmp";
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

}  // namespace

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

Result<void> download_model(const std::filesystem::path& folder, const ModelSpec& spec, const Progress& progress,
                            const CancelTest& cancelled, const Timing& timing) {
    auto made = client(timing);
    if (!made) return fail(made.error());
    const http::Client& http = **made;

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
            auto got = fetch(http, source.url(), file, part, have, written, cancelled, timing);
            if (!got) {
                last = std::move(got).error();
                continue;
            }
            if (file_length(part).value_or(0) == file.size && digest_matches(part, file)) {
                if (::rename(part.c_str(), final_path.c_str()) != 0) return fail_io(errno);
                done += file.size;
                tell(done);
                fetched = true;
                break;
            }
            std::error_code ignored;
            std::filesystem::remove(part, ignored);
            have = 0;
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
        // Every file present: one full digest check, which deletes what does not match.
        if (installed(folder, spec.files)) {
            auto checked = util::spawn_blocking("Model check", [folder, files = spec.files] {
                               return verify(folder, files);
                           }).get();
            if (checked && *checked) {
                manager->remember_verified(spec, folder);
                now_ready();
                continue;
            }
        }

        manager->set(spec.id, ModelState::downloading());
        auto report = [&](std::uint64_t done, std::uint64_t total) { manager->set_progress(spec.id, done, total); };
        auto downloaded = download_model(folder, spec, report, {}, timing);
        if (downloaded) {
            manager->remember_verified(spec, folder);
            now_ready();
            continue;
        }
        if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
        auto change = manager->changed();
        manager->set(spec.id, ModelState::failed(downloaded.error().display()));
        auto wait = retry_wait(failures, timing.wall_clock());
        if (timing.on_retry_wait) timing.on_retry_wait(wait);
        if (stopped()) break;
        // Another model becoming ready, or an invalidation, ends the wait at once.
        change.wait(util::scaled(wait));
    }
}

}  // namespace vedeve::models
