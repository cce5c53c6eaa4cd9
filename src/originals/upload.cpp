/*
 * Takes one file from its checksum to a confirmed archive entry, with the store row as the memory
 * between calls. `process` settles finished rows first, measures the file, then either resumes the
 * recorded session or creates a new one, sends the missing parts and asks the service to complete.
 * `Call` bundles the arguments of one such run, and `UploadState` holds its session and current
 * part URLs. A checksum rejected by the service wipes the session and goes round once more; a
 * second rejection fails the row.
 */
#include "originals/upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "originals/expiry.hpp"
#include "originals/refresh.hpp"
#include "originals/refused.hpp"
#include "util/hash.hpp"
#include "util/runtime.hpp"
#include "util/sha256.hpp"

namespace vedeve::originals {

namespace fs = std::filesystem;
using Kind = folio::OriginalError::Kind;

void real_wait(std::chrono::milliseconds period) { std::this_thread::sleep_for(period); }

Result<Checksum> checksum(const fs::path& path, const std::optional<std::string>& source_hash) {
    constexpr std::size_t kRead = 4 * 1024 * 1024;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_io(errno);
    std::vector<char> buffer(kRead);
    util::Sha256 sha;
    util::Xxh3Stream xxh;
    Checksum out;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // A signal interrupted the read before it delivered any data, so the same read is
            // simply repeated.
            if (errno == EINTR) continue;
            // Saved before the close, which may overwrite errno.
            const int code = errno;
            ::close(fd);
            return fail_io(code);
        }
        if (got == 0) break;
        sha.update(buffer.data(), static_cast<std::size_t>(got));
        xxh.update(buffer.data(), static_cast<std::size_t>(got));
        // Counted from the bytes read, not from file metadata, so the size and both hashes
        // describe the same content.
        out.size += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    out.sha256 = sha.hex();
    // Without a source hash there is nothing to compare with, and the file counts as matching.
    out.mismatch = source_hash && xxh.hex() != *source_hash;
    return out;
}

Result<std::string, PartError> put_with_retries(const folio::Doded& folio, std::string_view url,
                                                const http::Body& bytes, const Wait& wait) {
    auto pause = std::chrono::milliseconds(200);
    for (int attempt = 1;; ++attempt) {
        auto sent = folio.put_original_part(url, bytes);
        // The third attempt returns its failure here, before another wait, so at most 600 ms are
        // spent waiting.
        if (sent || sent.error().kind != PartError::Transient || attempt == 3) return sent;
        wait(pause);
        pause *= 2;
    }
}

namespace {

// The upload of one original as this call holds it.
struct UploadState {
    std::string original_id;
    std::int64_t part_size = 0;
    // Possibly only some of the parts, so a lookup by number can miss.
    std::vector<folio::UploadPart> parts;
    std::optional<std::string> expires_at;
};

// The pointer leads into `parts` and dies when that vector is replaced; callers look the URL up
// again after each refresh.
const std::string* url_of(const std::vector<folio::UploadPart>& parts, std::int64_t n) {
    for (const auto& part : parts)
        if (part.n == n) return &part.url;
    return nullptr;
}

// Everything one call needs, so the steps below read as the protocol does.
struct Call {
    db::Store& store;
    const folio::Doded& folio;
    std::string_view server;
    std::string_view token;
    const db::JobRow& job;
    const Target& target;
    const Wait& wait;
    // Starts at 0 and is filled in by `process` before a session is created, refreshed or sent,
    // since the part count depends on it.
    std::uint64_t size = 0;

    std::optional<std::vector<folio::UploadPart>> refresh_parts(const UploadState& up) const {
        return refresh(store, folio, server, token, job, up.original_id, target.key, size, up.part_size);
    }

    // A row that is held, failed or complete ends the call (a complete one at another path is moved).
    bool settled(const db::OriginalRow& row) const {
        if (row.status == "held" || row.status == "failed") return true;
        if (row.status != "complete") return false;
        // The outcome of the move isn't looked at: the row is settled either way, and a path that
        // still differs brings the next call back here.
        if (row.path != target.wanted) move_original(store, folio, server, token, job, target.key, target.wanted, row.original_id);
        return true;
    }

    Result<Checksum> measure() const {
        // The task gets its own copies of path and hash. Waiting on the result keeps this call
        // blocking.
        auto sum = util::spawn_blocking("Checksum task", [path = target.path, hash = target.source_hash] {
                       return checksum(path, hash);
                   }).get();
        return sum;
    }

    // Stores what was measured; false when the working copy no longer matches its source.
    Result<bool> record(const Checksum& sum) const {
        // Checksum and size are stored before the mismatch is judged, so the failed status below
        // has a row to land on.
        TRY(store.ensure_original(job.id, target.key, target.file_id, target.rel_path, sum.sha256,
                                  static_cast<std::int64_t>(sum.size)));
        if (!sum.mismatch) return true;
        TRY(store.set_original_status(job.id, target.key, "failed", std::string(kWorkingCopyChanged), std::nullopt));
        return false;
    }

    // Announces the file; the new session, or none when the call is over.
    Result<std::optional<UploadState>> create(const std::string& sha256) const {
        folio::NewOriginal announced{job.id, job.gallery_id, job.originals, target.wanted, sha256, size};
        auto started = folio.create_original(server, token, announced);
        if (!started) {
            // A plan refusal at this point holds all of the job's waiting originals, as the others
            // would meet the same answer.
            TRY(refused(store, job.id, target.key, started.error(), true));
            return std::optional<UploadState>{};
        }
        // The service already has this file complete, so the row is closed without sending a part.
        if (started->original.status == "complete") {
            TRY(store.complete_original(job.id, target.key, target.wanted, started->original.id));
            return std::optional<UploadState>{};
        }
        // Neither complete nor open for upload: the row stays as it is for a later call.
        if (!started->upload) return std::optional<UploadState>{};
        auto& upload = *started->upload;
        // The service's size is unsigned and the store's column signed, so larger values are
        // capped instead of turning negative.
        const auto part_size = static_cast<std::int64_t>(
            std::min<std::uint64_t>(upload.part_size, std::numeric_limits<std::int64_t>::max()));
        // Parts recorded for an earlier session would make send_parts skip them in the new one.
        // They go before the new session is stored, so a stop in between can't pair it with old
        // parts.
        TRY(store.lock()->execute("DELETE FROM original_parts WHERE job_id = ?1 AND key = ?2", job.id, target.key));
        TRY(store.lock()->execute(
            "UPDATE originals SET path = ?1, original_id = ?2, upload_id = ?3, part_size = ?4, expires_at = ?5, "
            "status = 'uploading', error = NULL, upgrade_url = NULL WHERE job_id = ?6 AND key = ?7",
            target.wanted, started->original.id, upload.upload_id, part_size, upload.expires_at, job.id, target.key));
        return std::optional<UploadState>(
            UploadState{started->original.id, part_size, std::move(upload.parts), upload.expires_at});
    }

    // Sends every part not yet recorded; true when all are, false when the call is over.
    Result<bool> send_parts(UploadState& up) const {
        // The same rounding up as in first_missing_part, so both agree on the last part. With a
        // count of 0 nothing is sent and the result is true.
        std::uint64_t count = 0;
        if (up.part_size > 0) {
            const auto ps = static_cast<std::uint64_t>(up.part_size);
            count = size / ps + (size % ps ? 1 : 0);
        }
        std::set<std::int64_t> done;
        const auto recorded = TRY(store.original_done_parts(job.id, target.key));
        for (const auto& [n, etag] : recorded) done.insert(n);

        if (count > 0) {
            const bool stale = up.expires_at && expired(*up.expires_at, static_cast<std::int64_t>(std::time(nullptr)));
            // With 5 parts, URLs for 1 and 2 only and both recorded, the list is of no more use
            // and is fetched anew. The check for a non-empty `done` matters because all_of is true
            // for an empty list.
            const bool all_listed_done =
                !done.empty() && std::all_of(up.parts.begin(), up.parts.end(), [&](const auto& p) { return done.contains(p.n); });
            if (stale || up.parts.empty() || all_listed_done) {
                auto fresh = refresh_parts(up);
                if (!fresh) return false;
                up.parts = std::move(*fresh);
            }
        }

        for (std::uint64_t i = 1; i <= count; ++i) {
            const auto n = static_cast<std::int64_t>(i);
            if (done.contains(n)) continue;
            const std::string* url = url_of(up.parts, n);
            if (!url) {
                // The service may answer with some parts only, so the list can run out midway. If
                // the new answer lacks this part too, the call ends instead of asking again and
                // again.
                auto fresh = refresh_parts(up);
                if (!fresh) return false;
                up.parts = std::move(*fresh);
                if (!(url = url_of(up.parts, n))) return false;
            }
            const auto ps = static_cast<std::uint64_t>(up.part_size);
            // With 25 bytes in parts of 10, part 3 starts at 20 and is 5 long. The division tests
            // for overflow before the multiplication could wrap, and a start past the end gives
            // length 0.
            const std::uint64_t offset =
                i - 1 > std::numeric_limits<std::uint64_t>::max() / ps ? std::numeric_limits<std::uint64_t>::max() : (i - 1) * ps;
            const std::uint64_t len = offset > size ? 0 : std::min(ps, size - offset);
            // The part is read from the working copy while it is sent: a few MiB in memory
            // whatever part size the service chose.
            const auto body = http::Body::file_range({target.path, offset, len}, "");

            auto put = put_with_retries(folio, *url, body, wait);
            // An expired URL is replaced once, and the part then gets a new round of up to three
            // attempts. The old `url` points into the replaced list, so it has to be looked up
            // again.
            if (!put && put.error().kind == PartError::Expired) {
                auto fresh = refresh_parts(up);
                if (!fresh) return false;
                up.parts = std::move(*fresh);
                if (!(url = url_of(up.parts, n))) return false;
                put = put_with_retries(folio, *url, body, wait);
            }
            if (!put) {
                if (put.error().kind == PartError::Refused)
                    TRY(store.set_original_status(job.id, target.key, "failed", put.error().message, std::nullopt));
                // Expired again, transient, or unreadable: the row stays "uploading".
                return false;
            }
            // Recorded before the next part starts, so an interruption costs at most the part in
            // flight. The stored value is what the complete call later sends along.
            TRY(store.record_original_part(job.id, target.key, n, *put));
            done.insert(n);
        }
        return true;
    }
};

}  // namespace


Result<void> process(db::Store& store, const folio::Doded& folio, std::string_view server, std::string_view token,
                     const db::JobRow& job, const Target& target, bool include, const Wait& wait) {
    Call call{store, folio, server, token, job, target, wait};
    const auto existing = TRY(store.original(job.id, target.key));
    // Comes before the `include` test, so that a complete file which no longer belongs in the
    // archive is still moved.
    if (existing && call.settled(*existing)) return {};
    if (!include) return {};

    struct stat st {};
    if (::stat(target.path.c_str(), &st) != 0) {
        // A working copy that isn't there is no error; the file is left for a later call.
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return fail_io(errno);
    }
    if (!S_ISREG(st.st_mode)) return {};
    call.size = static_cast<std::uint64_t>(st.st_size);

    Checksum sum;
    // An unchanged length lets a resumed upload reuse the stored checksum and skip reading the
    // whole file again.
    if (existing && !existing->sha256.empty() && existing->size == static_cast<std::int64_t>(call.size)) {
        sum = {existing->sha256, call.size, false};
    } else {
        sum = TRY(call.measure());
        // The file may have changed since the stat; the announced size and the part offsets must
        // fit the bytes that were hashed.
        call.size = sum.size;
    }
    if (!TRY(call.record(sum))) return {};

    // Taken from the row, so a restart made in an earlier call counts too.
    std::int64_t restarts = existing ? existing->restarts : 0;
    for (;;) {
        const auto row = TRY(store.original(job.id, target.key));
        // Gone since the upsert (the job was deleted meanwhile): nothing is sent for it.
        if (!row || call.settled(*row)) return {};

        UploadState up;
        // A session can be resumed only when its id and part size were stored. URLs aren't kept in
        // the row, hence the refresh; anything else starts a new session.
        if (row->status == "uploading" && row->original_id && row->part_size) {
            up = {*row->original_id, *row->part_size, {}, row->expires_at};
            auto fresh = call.refresh_parts(up);
            if (!fresh) return {};
            up.parts = std::move(*fresh);
        } else {
            auto created = TRY(call.create(sum.sha256));
            if (!created) return {};
            up = std::move(*created);
        }

        if (!TRY(call.send_parts(up))) return {};

        // Read back from the store so that parts sent in earlier calls are included.
        auto done = TRY(store.original_done_parts(job.id, target.key));
        auto completed = folio.complete_original(server, token, job.gallery_id, up.original_id, std::move(done));
        if (completed) {
            // With any other status the row stays "uploading", and a later call finds the parts
            // recorded and asks for completion again.
            if (completed->status == "complete")
                TRY(store.complete_original(job.id, target.key, target.wanted, completed->id));
            return {};
        }
        if (completed.error().kind != Kind::ChecksumMismatch) return refused(store, job.id, target.key, completed.error(), false);
        // The first rejection finds 0 and restarts, raising it to 1; the second finds 1 and fails
        // the original.
        if (restarts >= 1) return store.set_original_status(job.id, target.key, "failed", std::string(kRejectedTwice), std::nullopt);
        {
            // One lock spans both statements, so other users of the store don't see the old
            // session without its parts. The block ends before the file is read again, which can
            // take long.
            auto c = store.lock();
            TRY(c->execute("DELETE FROM original_parts WHERE job_id = ?1 AND key = ?2", job.id, target.key));
            TRY(c->execute("UPDATE originals SET status = 'pending', original_id = NULL, upload_id = NULL, "
                           "part_size = NULL, expires_at = NULL, error = NULL, restarts = restarts + 1 "
                           "WHERE job_id = ?1 AND key = ?2",
                           job.id, target.key));
        }
        ++restarts;
        // The stored checksum may be stale: a sidecar the hand-off rewrote at the same length
        // keeps its size. The restart announces what the file holds now.
        sum = TRY(call.measure());
        call.size = sum.size;
        if (!TRY(call.record(sum))) return {};
    }
}

}  // namespace vedeve::originals
