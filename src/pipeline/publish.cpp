/*
 * Sends the rendered previews of a pass to the job's gallery, one file id at a time from a shared
 * queue. For each id the worker joins the stored source hash, the preview bytes and the stored
 * face analysis into one request, then repeats that request until the service accepts or refuses
 * it. The answer goes into the file's upload columns, while the control carries the offline flag
 * and the byte count that the rest of the pass sees. The source hash has to be recorded before an
 * id is taken from the queue, since a file without one ends the worker.
 */
#include "pipeline/publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "db/store.hpp"
#include "folio/doded.hpp"
#include "pipeline/paths.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::pipeline {

namespace {

constexpr const char* kNotVerified = "Upload queued before the original was verified";

// The whole file, read once; the upload body is shared by every attempt.
Result<std::shared_ptr<const std::string>> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_io(errno);
    auto bytes = std::make_shared<std::string>();
    struct stat st {};
    // The size only reserves memory. The loop below reads to end of file, so a failed `fstat` or a
    // file that changed size still gives the bytes actually read.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes->reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // `close` may overwrite `errno`, so the read's code is kept first.
            const int code = errno;
            ::close(fd);
            return fail_io(code);
        }
        if (n == 0) break;
        bytes->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::shared_ptr<const std::string>(std::move(bytes));
}

// The last path component's stem: the name without its last extension; a name whose only dot
// leads keeps it whole. None when the path has no last name.
std::optional<std::string> stem_of(std::string_view path) {
    std::string_view name;
    std::size_t end = path.size();
    // Walks back from the end and skips empty and "." components: "a/b/./" passes over "" and "."
    // and stops at "b".
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
        const std::string_view component = path.substr(start, end - start);
        if (slash == std::string_view::npos) end = 0;
        else end = slash;
        if (component.empty() || component == ".") continue;
        name = component;
        break;
    }
    if (name.empty() || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

}  // namespace

std::string upload_name(const db::FileRow& file) {
    auto stem = stem_of(file.dest_rel ? *file.dest_rel : file.rel_path);
    // A stem that the UTF-8 conversion would alter is replaced as a whole, so the name never
    // carries replacement characters.
    if (!stem || util::lossy_utf8(*stem) != *stem) stem = "photo";
    return *stem + ".jpg";
}

Result<void> upload_worker(const PassContext& pass, const Receiver<FileId>& uploads) {
    const Env& env = *pass.env;
    const db::JobRow& job = *pass.job;
    Control& control = *pass.control;
    const auto ceiling = util::scaled(std::chrono::seconds(30));

    while (auto id = uploads.recv()) {
        const db::FileRow& file = pass.files->at(*id);
        auto hash = TRY(env.store->source_hash(job.id, *id));
        if (!hash) return fail(kNotVerified);
        auto body = TRY(read_whole(preview_file(env.previews, job.id, *id)));
        const auto analysis = TRY(env.store->analysis(job.id, *id));

        folio::PublishRequest request;
        request.gallery_id = job.gallery_id;
        request.collection_id = "vusk-vedeve:" + job.gallery_id;
        request.photo_id = *hash;
        request.filename = upload_name(file);
        request.target_collection_id = job.target_collection_id;
        if (env.face_count) request.face_count = analysis.face_count;
        // Eyes are sent only when the account checks them and the analysis holds a result;
        // otherwise the field stays unset.
        if (env.eyes_state && analysis.eyes)
            request.eyes = std::make_pair(analysis.eyes->closed_count, analysis.eyes->closed_main);
        request.body = body;

        auto delay = env.retry_base;
        for (;;) {
            // A stop leaves the file "pending", so that a later pass queues it again.
            if (!control.checkpoint()) return {};
            const auto outcome = folio::Doded::publish(*env.http, env.server, env.token, request);
            if (outcome.kind == folio::PublishOutcome::Kind::done) {
                control.offline = false;
                // Counted once the service has accepted the preview, so repeated attempts add
                // nothing.
                control.uploaded += body->size();
                TRY(env.store->set_upload(job.id, *id, "done", outcome.asset_id, std::nullopt));
                break;
            }
            if (outcome.kind == folio::PublishOutcome::Kind::refused) {
                TRY(env.store->set_upload(job.id, *id, "failed", std::nullopt, outcome.text));
                break;
            }
            control.offline = true;
            control.sleep(delay);
            // The cap applies from the second wait on. With a base of 2 s and a ceiling of 30 s
            // the waits are 2, 4, 8, 16, 30, 30 s.
            delay = std::min<util::Clock::duration>(delay * 2, ceiling);
        }
    }
    return {};
}

}  // namespace vedeve::pipeline
