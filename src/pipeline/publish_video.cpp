// Video publishing: one video file of a job to its gallery, through the gallery service's video
// record and the video host's tus upload.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "copy/copy.hpp"
#include "db/store.hpp"
#include "folio/doded.hpp"
#include "media/kind.hpp"
#include "pipeline/blocking.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/publish.hpp"
#include "tus/tus.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::pipeline {

namespace {

constexpr std::string_view kFileGone = "The video file is no longer there";
constexpr std::string_view kNoUploadDetails = "VuskFolio didn't send upload details for this video";
constexpr std::int64_t kExpiryMargin = 300;
// Both limits count from the last accepted chunk, because `send_chunk` sets the two counters back
// to zero when the host moves forward.
constexpr int kMostRenewals = 2;
constexpr int kMostChunkRetries = 3;

using folio::VideoError;
using tus::TusError;

std::int64_t utc_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The file to send: the copy on the job's working drive, or the card's file when the job copies
// nothing yet (select-first) or only to cloud drives.
Result<std::filesystem::path> video_file(const PassContext& pass, const db::VideoRow& row) {
    const db::JobRow& job = *pass.job;
    // No place folder is passed, so a video's path on the working drive has none, whatever its row
    // says. The row's target path wins over its source path.
    if (auto working = working_destination(*pass.destinations, job))
        return placed_path((*pass.destinations)[*working], job, row.dest_rel ? *row.dest_rel : row.rel_path,
                           media::Kind::Video, std::nullopt);
    return std::filesystem::path(job.source) / row.rel_path;
}

// A chunk of the file, or the tus failure that stands for a read that went wrong.
Result<std::shared_ptr<const std::string>, TusError> read_chunk(const std::filesystem::path& path,
                                                                std::uint64_t offset, std::uint64_t length) {
    // Exactly one of the two is set: the bytes of a complete chunk, or the reason there is none.
    struct Read {
        std::shared_ptr<const std::string> bytes;
        std::optional<TusError> failure;
    };
    // The lambda borrows the arguments by reference, which holds because `get` waits here until
    // the task has ended.
    auto read = util::spawn_blocking("Read task", [&]() -> Read {
                    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    // A missing file becomes a failure with a message, which `upload` stores as
                    // final. Other open errors give the plain `TusError{}`, the same answer as
                    // when the chunk retries run out.
                    if (fd < 0) return {nullptr, errno == ENOENT ? TusError::failed(std::string(kFileGone)) : TusError{}};
                    auto bytes = std::make_shared<std::string>(length, '\0');
                    std::uint64_t got = 0;
                    // `pread` may return fewer bytes than asked for, so the loop goes on at
                    // `offset + got` until the chunk is full.
                    while (got < length) {
                        const ssize_t n = ::pread(fd, bytes->data() + got, length - got,
                                                  static_cast<off_t>(offset + got));
                        if (n < 0 && errno == EINTR) continue;
                        if (n <= 0) break;  // a read error, or a file shorter than recorded
                        got += static_cast<std::uint64_t>(n);
                    }
                    ::close(fd);
                    // The buffer was filled with zeros at its full length, so a short read must
                    // not pass as a chunk: the unread tail would reach the host as zero bytes.
                    if (got < length) return {nullptr, TusError{}};
                    return {std::move(bytes), std::nullopt};
                }).get();
    if (!read) return Err(TusError::failed(read.error().display()));
    if (read->failure) return Err(*read->failure);
    return std::move(read->bytes);
}

// The publication of one video: the working state of one call.
class Publication {
public:
    // Keeps references into the pass, so the object must not outlive the call that made it.
    Publication(const PassContext& pass, FileId id)
        : pass_(pass), env_(*pass.env), store_(*pass.env->store), job_(*pass.job), id_(id) {}

    // Settles everything the request depends on (size, path, content hash) before it asks the
    // service for the video record, then goes by the record's status: "uploading" leads to
    // `upload`, "failed" asks for a retry first, and any other status is stored as the outcome.
    Result<VideoOutcome> run() {
        const db::VideoRow row = TRY(store_.video(job_.id, id_));
        // A negative recorded size counts as 0. An empty file still gets an upload on the host,
        // but no chunk is sent: offset 0 is not below size 0, so the loop goes straight to
        // completion.
        size_ = static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0));
        path_ = TRY(video_file(pass_, row));

        auto hash = TRY(store_.source_hash(job_.id, id_));
        if (!hash) {
            // Two results are nested here: the outer one fails when the task crashed, the inner
            // one when the file could not be hashed. Only the crash ends the call with an error.
            auto hashed = run_blocking<std::string>("Checksum task", [path = path_] { return copy::hash_file(path); });
            if (!hashed) return fail(hashed.error().display());  // the task itself crashed
            if (!*hashed) {
                const auto* io = hashed->error().io();
                if (io && io->code == ENOENT) return failed(kFileGone);
                return VideoOutcome::try_later;
            }
            hash = **hashed;
            // Stored before the service is asked, so a later call finds the hash and builds the
            // same key without reading the whole file again.
            TRY(store_.record_source_hash(job_.id, id_, *hash));
        }

        video_.gallery_id = job_.gallery_id;
        // With gallery "g1", no target collection and hash "ab12" the key is
        // "vusk-vedeve:g1:unsorted:ab12". Changing its form would make the service see videos
        // already begun as new ones.
        video_.idempotency_key = "vusk-vedeve:" + job_.gallery_id + ":" +
                                 job_.target_collection_id.value_or("unsorted") + ":" + *hash;
        video_.filename = util::lossy_utf8(folio::file_name_of(row.dest_rel ? *row.dest_rel : row.rel_path));
        // The type follows the source name, while the file name sent above prefers the target
        // path.
        video_.content_type = std::string(media::video_content_type(row.rel_path));
        video_.bytes = size_;
        video_.collection_id = job_.target_collection_id;
        // Written ahead of the first request, so a call that ends in `try_later` or `stop` leaves
        // the file "uploading" unless something later overwrote it.
        TRY(store_.set_video_status(job_.id, id_, "uploading", std::nullopt));

        auto created = folio_().create_video(env_.server, env_.token, video_);
        if (!created) return settle_refusal(store_, job_.id, id_, created.error());
        // The id has to be known before `retry_video` and `complete_video`, which both address the
        // video by it.
        TRY(remember_video(created->video.id));
        if (created->video.status == "failed") {
            auto retried = folio_().retry_video(env_.server, env_.token, job_.gallery_id, video_id_);
            if (!retried) return settle_refusal(store_, job_.id, id_, retried.error());
            if (retried->video.status != "uploading")
                return settle_status(store_, job_.id, id_, retried->video.status, retried->video.error);
            // Clears the stored upload of the failed attempt. `upload` reads the row again, finds
            // no address, and `begin` then creates a new upload at offset 0.
            TRY(store_.set_video_upload(job_.id, id_, std::nullopt));
            return upload(std::move(*retried));
        }
        if (created->video.status != "uploading")
            return settle_status(store_, job_.id, id_, created->video.status, created->video.error);
        return upload(std::move(*created));
    }

private:
    const folio::Doded& folio_() const { return *env_.folio; }
    tus::Tus host() const { return tus::Tus(*env_.http, credentials_); }
    // Once renewed credentials arrive with less than the margin left, the check is switched off.
    // Otherwise each renewal would look lapsed at once and use up the renewals without a byte
    // sent.
    bool lapsing() const { return !short_lived_ && credentials_lapsing(credentials_.expire, utc_now()); }

    // A failed video is a settled outcome, not an error of the call; only a failed store write
    // comes back as an error.
    Result<VideoOutcome> failed(std::string_view message) {
        TRY(store_.set_video_status(job_.id, id_, "failed", std::string(message)));
        return VideoOutcome::settled;
    }

    Result<void> remember_video(const std::string& video_id) {
        // `video_id_` starts empty, so the first id is written and the same id from a renewal
        // costs no write. The member changes only after the row has taken the new id.
        if (video_id == video_id_) return {};
        TRY(store_.lock()->execute("UPDATE files SET video_id = ? WHERE job_id = ? AND id = ?", video_id, job_.id, id_));
        video_id_ = video_id;
        return {};
    }

    // Each turn of the loop does one step: agree on the offset with the host, send one chunk, or
    // complete the video. A step that fails sets `failure`, and the switch at the end decides
    // whether to renew and go on or to end the call.
    Result<VideoOutcome> upload(folio::VideoUpload answer) {
        // Read again rather than passed in, because `run` may have just cleared the stored upload.
        const db::VideoRow row = TRY(store_.video(job_.id, id_));
        if (!answer.upload) return failed(kNoUploadDetails);
        credentials_ = *answer.upload;
        stream_ = credentials_.videoId;
        // The stored address is taken up only when it belongs to the stream these credentials are
        // for; without a match `begin` creates a new upload.
        if (row.video_upload_url && row.video_upload_stream == credentials_.videoId) address_ = row.video_upload_url;

        bool started = false;  // the host's offset is known for the current credentials
        for (;;) {
            std::optional<TusError> failure;
            if (!started) {
                if (lapsing()) {
                    failure = TusError{TusError::Expired, {}};
                } else if (auto begun = begin(); !begun) {
                    failure = begun.error();
                } else if (*begun) {
                    // `begin` has three answers: a tus error, a final outcome to hand on, or an
                    // empty value that means the offset is known and sending can start.
                    return std::move(**begun);
                } else {
                    started = true;
                }
            } else if (offset_ < size_) {
                // Asked before each chunk, so a stop never cuts one short and the stored byte
                // count is the last one the host confirmed.
                if (!pass_.control->checkpoint()) return VideoOutcome::stop;
                failure = send_chunk();
                if (!failure) continue;
            } else {
                auto done = folio_().complete_video(env_.server, env_.token, job_.gallery_id, video_id_);
                if (!done) return settle_refusal(store_, job_.id, id_, done.error());
                // Still "uploading" after completion is caught here, because `settle_status` would
                // report it as an unexpected state.
                if (done->status == "uploading")
                    return failed("VuskFolio didn't accept the finished upload. Retry to send it again.");
                return settle_status(store_, job_.id, id_, done->status, done->error);
            }
            if (!failure) continue;

            switch (failure->kind) {
                case TusError::Expired: {
                    // Two renewals may follow each other without an accepted chunk; a third expiry
                    // ends the call.
                    if (renewals_ >= kMostRenewals) return VideoOutcome::try_later;
                    ++renewals_;
                    // Repeats the request with the same `video_`, and so the same key, to get new
                    // credentials for the same video.
                    auto renewed = folio_().create_video(env_.server, env_.token, video_);
                    if (!renewed) return settle_refusal(store_, job_.id, id_, renewed.error());
                    if (renewed->video.status != "uploading")
                        return settle_status(store_, job_.id, id_, renewed->video.status, renewed->video.error);
                    TRY(remember_video(renewed->video.id));
                    if (!renewed->upload) return failed(kNoUploadDetails);
                    short_lived_ = credentials_lapsing(renewed->upload->expire, utc_now());
                    // An upload address is valid only for its own stream. When the service answers
                    // with another stream the address is dropped, and `begin` starts that upload
                    // from 0.
                    if (!stream_ || renewed->upload->videoId != *stream_) {
                        address_.reset();
                        stream_ = renewed->upload->videoId;
                    }
                    credentials_ = *renewed->upload;
                    // Sends the loop back through `begin`, which asks the host for the offset
                    // under the new credentials instead of relying on the one held.
                    started = false;
                    break;
                }
                case TusError::Gone:
                    // `begin` already replaces a stored upload that is gone, so this one vanished
                    // later. Forgetting it lets the next call create a new one.
                    TRY(store_.set_video_upload(job_.id, id_, std::nullopt));
                    return VideoOutcome::try_later;
                case TusError::Failed: return failed(failure->message);
                default: return VideoOutcome::try_later;
            }
        }
    }

    // The host's offset of the stored upload, or a new upload at 0. A value when the call ends here.
    Result<std::optional<Result<VideoOutcome>>, TusError> begin() {
        if (address_) {
            auto held = host().offset(*address_);
            if (held) offset_ = *held;
            else if (held.error().kind == TusError::Gone) address_.reset();
            else return Err(held.error());
        }
        if (!address_) {
            auto created = host().create(size_, video_.content_type, video_.filename);
            if (!created) return Err(created.error());
            // The address is stored before any byte is sent, so an interrupted upload can be found
            // and resumed by a later call.
            auto stored = store_.set_video_upload(job_.id, id_, std::make_pair(*created, *stream_));
            if (!stored) return std::optional<Result<VideoOutcome>>(failed(stored.error().display()));
            address_ = std::move(*created);
            offset_ = 0;
        }
        (void)store_.set_video_sent(job_.id, id_, static_cast<std::int64_t>(offset_));
        return std::optional<Result<VideoOutcome>>();
    }

    // One chunk at the current offset: none when the host took it or told a new offset to go on
    // from, else the failure.
    std::optional<TusError> send_chunk() {
        if (lapsing()) return TusError{TusError::Expired, {}};
        // The last chunk is cut to what remains: 10 bytes with a limit of 4 go out as 4, 4 and 2
        // when the host takes each chunk whole.
        auto chunk = read_chunk(path_, offset_, std::min(size_ - offset_, env_.chunk_limit));
        if (!chunk) return chunk.error();
        auto sent = host().patch(*address_, offset_, std::move(*chunk));
        // An accepted offset has to move forward and stay within the file. At offset 8 of 20, an
        // answer of 12 is progress, even if the chunk was longer, while 8 or 21 is handled like a
        // conflict.
        const bool conflict = sent ? (*sent <= offset_ || *sent > size_) : sent.error().kind == TusError::Conflict;
        if (conflict) {
            // Conflicts in a row wait one, two and three times the base, and the fourth gives up.
            if (++attempts_ > kMostChunkRetries) return TusError{};
            pass_.control->sleep(attempts_ * env_.retry_base);
            auto held = host().offset(*address_);
            if (!held) return held.error();
            // The host's own offset decides where to go on, even when it lies behind the one held
            // here.
            offset_ = *held;
            return std::nullopt;
        }
        if (!sent) return sent.error();
        pass_.control->uploaded += *sent - offset_;
        offset_ = *sent;
        attempts_ = 0;
        renewals_ = 0;
        (void)store_.set_video_sent(job_.id, id_, static_cast<std::int64_t>(offset_));
        return std::nullopt;
    }

    const PassContext& pass_;
    const Env& env_;
    db::Store& store_;
    const db::JobRow& job_;
    const FileId id_;
    std::uint64_t size_ = 0;
    std::filesystem::path path_;
    // Kept for the whole call, since a renewal has to send the same request again.
    folio::NewVideo video_;
    std::string video_id_;

    tus::Credentials credentials_;
    std::optional<std::string> address_;  // the upload address and its stream id belong together
    std::optional<std::string> stream_;
    std::uint64_t offset_ = 0;
    int attempts_ = 0;
    int renewals_ = 0;
    bool short_lived_ = false;
};

}  // namespace

bool credentials_lapsing(std::int64_t expire, std::int64_t now) {
    std::int64_t left = 0;
    // The difference of two arbitrary 64-bit values, saturated: an overflow downwards can only be
    // a lapsed signature, one upwards only a valid one.
    if (__builtin_sub_overflow(expire, now, &left)) return expire < now;
    // With `expire` 1000, a `now` of 700 leaves 300 s and is still good; 701 leaves 299 s and
    // counts as lapsing.
    return left < kExpiryMargin;
}

Result<VideoOutcome> publish_video(const PassContext& pass, FileId id) { return Publication(pass, id).run(); }

Result<VideoOutcome> settle_refusal(db::Store& store, std::string_view job_id, FileId id,
                                    const folio::VideoError& refusal) {
    using Kind = VideoError::Kind;
    // Only an unreachable service leaves the rows untouched and the video open for another try.
    // The plan and account cases hold videos through the job id alone, the others mark this one
    // file "failed".
    switch (refusal.kind) {
        case Kind::Unreachable: return VideoOutcome::try_later;
        case Kind::PlanRequired: TRY(store.hold_videos(job_id, "plan", refusal.message, refusal.upgrade_url)); break;
        case Kind::NotEnabled: TRY(store.hold_videos(job_id, "off", refusal.message, std::nullopt)); break;
        case Kind::SignedOut:
            TRY(store.set_video_status(job_id, id, "failed",
                                       std::string("Your VuskFolio connection has ended. Sign in again, then retry.")));
            break;
        case Kind::NotFound:
        case Kind::Refused: TRY(store.set_video_status(job_id, id, "failed", refusal.message)); break;
    }
    return VideoOutcome::settled;
}

Result<VideoOutcome> settle_status(db::Store& store, std::string_view job_id, FileId id, std::string_view status,
                                   const std::optional<std::string>& error) {
    // Callers deal with "uploading" before they come here; passed in, it would end as an
    // unexpected state.
    if (status == "processing" || status == "ready")
        TRY(store.set_video_status(job_id, id, status, std::nullopt));
    else if (status == "failed")
        TRY(store.set_video_status(job_id, id, "failed", error.value_or("VuskFolio couldn't process this video")));
    else
        TRY(store.set_video_status(job_id, id, "failed",
                                   "VuskFolio reported an unexpected video state (" + std::string(status) + ")"));
    return VideoOutcome::settled;
}

}  // namespace vedeve::pipeline
