/*
 * Uploads one file to a cloud drive and checks what the provider stored against the local bytes.
 * upload first looks the name up, which may already settle the outcome, then sends the file in one
 * request or, above the provider's limit, through a session. Call holds what these steps share,
 * including one failure count that sets the back-off. In a session the hash position doubles as
 * the upload position: a resync moves the hashes to the provider's figure before more is sent.
 */
#include "cloud/upload.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "cloud/connections.hpp"
#include "cloud/hashes.hpp"
#include "util/runtime.hpp"

namespace vedeve::cloud {

namespace {

using Duration = std::chrono::steady_clock::duration;
using Kind = CloudError::Kind;

// What a failure asks of the loop it happened in.
enum class Next { Again, Give };

// The failures of one call and the waits they bring.
class Failures {
public:
    Failures(Pace& pace, Duration base) : pace_(pace), base_(base) {}

    std::uint32_t count() const { return count_; }
    void reset() {
        count_ = 0;
        restarted_at_ = 0;
    }
    void add() { ++count_; }
    // True once for each multiple of 50 that the count reaches.
    bool restart_due() {
        // At 50 failures the first call answers true and later ones false until the count reaches
        // 100. Without restarted_at_ the session loop would drop each newly opened session while
        // the count still stood at 50.
        if (count_ == 0 || count_ % 50 != 0 || restarted_at_ == count_) return false;
        restarted_at_ = count_;
        return true;
    }
    // Counts a retryable failure and sleeps its wait: the server's, else the back-off.
    void wait_after(const CloudError& e) {
        // Counted before the wait is worked out, so the first failure gives backoff a count of 1
        // and waits the plain base.
        add();
        pace_.sleep(e.kind == Kind::Transient && e.wait_seconds ? server_wait(*e.wait_seconds) : backoff(base_, count_));
    }

private:
    Pace& pace_;
    Duration base_;
    std::uint32_t count_ = 0;
    std::uint32_t restarted_at_ = 0;
};

bool is_final(const CloudError& e) { return e.kind == Kind::Reconnect || e.kind == Kind::Refused; }

UploadError read_failure(std::string system_text) {
    return UploadError::failed("Couldn't read the original: " + std::move(system_text));
}

// Runs a hashing step, turning an exception into the failure it stands for.
template <class F>
Result<void, UploadError> hashing(F&& step) {
    try {
        auto moved = step();
        if (!moved) return Err(read_failure(std::move(moved).error()));
        return {};
    } catch (const std::exception& e) {
        return Err(UploadError::failed(e.what()));
    } catch (...) {
        return Err(UploadError::failed("unknown failure"));
    }
}

Result<std::shared_ptr<const std::string>, UploadError> read(const std::filesystem::path& path, std::uint64_t offset,
                                                              std::uint64_t length) {
    auto bytes = read_async(path, offset, length).get();
    if (!bytes) return Err(UploadError::failed(std::move(bytes).error()));
    return std::make_shared<const std::string>(std::move(*bytes));
}

// Uses the hashes up, so it is called only when no more bytes will be added to them.
Result<Uploaded, UploadError> verified(Provider provider, Hashes hashes, const RemoteFile& file, std::uint64_t size) {
    auto sums = std::move(hashes).finish();
    if (auto wrong = verify(provider, file, size, sums.provider)) return Err(UploadError::failed(std::move(*wrong)));
    return Uploaded{std::move(sums.xxh3), file};
}

struct Call {
    const Remote& remote;
    Provider provider;
    Pace& pace;
    const std::filesystem::path& path;
    const std::string& folder;
    const std::string& name;
    std::uint64_t size;
    std::atomic<std::uint64_t>& progress;
    Failures failures;

    // The existence test: nothing when the name is free, else the call's end.
    std::optional<Result<Uploaded, UploadError>> existence() {
        for (;;) {
            if (!pace.checkpoint()) return Err(UploadError::stopped());
            auto found = remote.existing(folder, name, size);
            if (!found) {
                if (is_final(found.error())) return Err(UploadError::failed(found.error().text));
                failures.wait_after(found.error());
                continue;
            }
            if (!*found) return std::nullopt;
            // A name held by something other than a regular file comes back as taken_name(), whose
            // size no local file has, so the size test below ends it.
            const RemoteFile& there = **found;
            const std::string different = "A different file named " + name + " is already in that " +
                                          std::string(provider.display_name()) + " folder";
            // A size that differs settles it without reading the file.
            if (there.size != size) return Err(UploadError::failed(different));
            Hashes hashes(provider);
            if (auto moved = hashing([&] { return hashes.advance_to(path, size); }); !moved) return Err(moved.error());
            auto same = verified(provider, std::move(hashes), there, size);
            // The mismatch text from verified is replaced by the one about a different file; a
            // failure to read the local file was already returned as itself.
            if (!same) return Err(UploadError::failed(different));
            progress += size;
            return same;
        }
    }

    Result<Uploaded, UploadError> one_request() {
        // Read once; every attempt sends these same bytes.
        auto content = TRY(read(path, 0, size));
        Hashes hashes(provider);
        hashes.update(*content);
        auto sums = std::move(hashes).finish();
        for (;;) {
            if (!pace.checkpoint()) return Err(UploadError::stopped());
            auto stored = remote.upload_small(folder, name, content, sums.provider);
            if (!stored) {
                if (is_final(stored.error())) return Err(UploadError::failed(stored.error().text));
                failures.wait_after(stored.error());
                continue;
            }
            progress += size;
            if (auto wrong = verify(provider, *stored, size, sums.provider)) return Err(UploadError::failed(*wrong));
            return Uploaded{sums.xxh3, *stored};
        }
    }

    Result<Uploaded, UploadError> session_path() {
        std::optional<Session> session;
        Hashes hashes(provider);
        // The resync demand: none, ask the provider, or a position it is known to hold.
        enum class Demand { None, Ask, At };
        Demand demand = Demand::None;
        std::uint64_t demand_at = 0;
        std::optional<RemoteFile> completed;

        // The session failure rule; Give carries the failure in `given`.
        std::optional<UploadError> given;
        // Turns a failure into work for the next pass. Only Transient sleeps. An offset mismatch
        // is counted and followed by a move to the offset the provider named, or a question when
        // it named none; a lost session is counted and a new one opened. Reconnect and Refused end
        // the upload.
        auto session_failure = [&](const CloudError& e) -> Next {
            switch (e.kind) {
                case Kind::Transient:
                    failures.wait_after(e);
                    demand = Demand::Ask;
                    return Next::Again;
                case Kind::OffsetMismatch:
                    failures.add();
                    if (e.offset) {
                        demand = Demand::At;
                        demand_at = *e.offset;
                    } else {
                        demand = Demand::Ask;
                    }
                    return Next::Again;
                case Kind::SessionGone:
                    failures.add();
                    session.reset();
                    return Next::Again;
                case Kind::Reconnect:
                case Kind::Refused: break;
            }
            given = UploadError::failed(e.text);
            return Next::Give;
        };

        for (;;) {
            if (!pace.checkpoint()) return Err(UploadError::stopped());
            if (failures.restart_due()) session.reset();
            if (!session) {
                auto opened = remote.begin(folder, name, size);
                if (!opened) {
                    if (session_failure(opened.error()) == Next::Give) return Err(*given);
                    continue;
                }
                session = std::move(*opened);
                // A new session holds nothing, so the hashes start again at 0. The demand is
                // cleared too, because a failed begin may have left Ask behind.
                hashes = Hashes(provider);
                demand = Demand::None;
                continue;
            }
            if (demand != Demand::None) {
                Step answer;
                if (demand == Demand::Ask) {
                    demand = Demand::None;
                    auto asked = remote.offset(*session, size);
                    if (!asked) {
                        if (session_failure(asked.error()) == Next::Give) return Err(*given);
                        continue;
                    }
                    answer = std::move(*asked);
                } else {
                    demand = Demand::None;
                    answer = Step::held(demand_at);
                }
                // The provider may have completed the file although its answer to send or finish
                // was lost. The part not yet hashed is read from disk so that the check covers the
                // whole file.
                if (answer.kind == Step::Kind::Done) {
                    TRY(hashing([&] { return hashes.advance_to(path, size); }));
                    return verified(provider, std::move(hashes), answer.file, size);
                }
                if (answer.at > size) {
                    session.reset();
                    continue;
                }
                // Catches up by reading, without sending: if 64 MiB are hashed and the provider
                // holds 96, the next 32 are only hashed and sending resumes at 96.
                TRY(hashing([&] { return hashes.advance_to(path, answer.at); }));
                continue;
            }
            const std::uint64_t p = hashes.position();
            if (p < size) {
                // At least one byte, since an empty chunk would never move the position, and at
                // most what is left: 70 MiB in chunks of 32 MiB go as 32, 32 and 6.
                const std::uint64_t length = std::min(std::max<std::uint64_t>(session->chunk, 1), size - p);
                auto chunk = TRY(read(path, p, length));
                auto sent = remote.send(*session, p, chunk, size);
                if (!sent) {
                    if (session_failure(sent.error()) == Next::Give) return Err(*given);
                    continue;
                }
                if (sent->kind == Step::Kind::At) {
                    const std::uint64_t n = sent->at;
                    // The provider may keep only part of a chunk. With p = 64, length = 32 and n =
                    // 80, the first 16 bytes are hashed and the next pass reads from 80. Such
                    // progress clears the failure count; an n equal to p or outside the chunk
                    // leads to a resync instead.
                    if (n > p && n <= p + length) {
                        hashes.update(std::string_view(*chunk).substr(0, n - p));
                        progress += n - p;
                        failures.reset();
                    } else {
                        failures.add();
                        demand = Demand::At;
                        demand_at = n;
                    }
                    continue;
                }
                // Done is accepted only when this chunk reached the file's end; otherwise it
                // counts as a failure and the session is asked where it stands.
                if (p + length == size) {
                    hashes.update(*chunk);
                    progress += length;
                    return verified(provider, std::move(hashes), sent->file, size);
                }
                failures.add();
                demand = Demand::Ask;
                continue;
            }
            // Reads the sums without using the hashes up: a failed call may come back here, and
            // verified needs them afterwards.
            auto done = remote.finish(*session, folder, name, size, hashes.sums().provider);
            if (!done) {
                if (session_failure(done.error()) == Next::Give) return Err(*given);
                continue;
            }
            return verified(provider, std::move(hashes), *done, size);
        }
    }
};

}  // namespace

// The limit is inclusive: on Box a file of 19'999'999 bytes still goes in one request and one of
// 20'000'000 needs a session. The Dropbox figure is 32 MiB, the Google Drive one 5 MiB.
std::uint32_t small_upload_limit(Provider provider) {
    switch (provider) {
        case Provider::Dropbox: return 33'554'432;
        case Provider::Box: return 19'999'999;
        case Provider::GoogleDrive: return 5'242'880;
    }
    return 0;
}

// Doubles with each failure up to base × 256, or the scaled cap if that is lower. With a base of 1
// second the fourth failure gives a shift of 3 and so 8 seconds, where the cap allows it.
Duration backoff(Duration base, std::uint32_t failures) {
    const unsigned shift = std::min<std::uint32_t>(failures == 0 ? 0 : failures - 1, 8);
    const Duration cap = util::scaled(kBackoffCap);
    // base × 256 can't overflow for any base below a few centuries; a longer one is the cap anyway.
    if (base > cap) return cap;
    return std::min(base * (std::int64_t{1} << shift), cap);
}

Duration server_wait(std::uint64_t seconds) {
    // Capped while still unsigned, since a huge figure could turn negative in the signed
    // conversion below.
    const std::uint64_t capped = std::min<std::uint64_t>(seconds, kServerWaitCap.count());
    return util::scaled(std::chrono::seconds(static_cast<std::int64_t>(capped)));
}

Result<Uploaded, UploadError> upload(const Remote& remote, Provider provider, Pace& pace,
                                     const std::filesystem::path& path, const std::string& folder,
                                     const std::string& name, std::uint64_t size,
                                     std::atomic<std::uint64_t>& progress, Duration base) {
    // One Failures serves the whole call, so failures in the existence test lengthen the first
    // back-off waits of the transfer.
    Call call{remote, provider, pace, path, folder, name, size, progress, Failures(pace, base)};
    if (auto ended = call.existence()) return std::move(*ended);
    if (size <= small_upload_limit(provider)) return call.one_request();
    return call.session_path();
}

Result<Uploaded, UploadError> upload(const connections::AnyRemote& remote, Pace& pace,
                                     const std::filesystem::path& path, const std::string& folder,
                                     const std::string& name, std::uint64_t size,
                                     std::atomic<std::uint64_t>& progress, Duration base) {
    return upload(remote, remote.provider, pace, path, folder, name, size, progress, base);
}

}  // namespace vedeve::cloud
