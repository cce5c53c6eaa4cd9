// The upload engine against each drive fake over loopback: where a file goes in one request and
// where in a session, what each kind of failure costs (waits on a recording clock, what is sent
// again, when a session starts over), the existence test, and every way an upload ends.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <random>

#include "cloud/hashes.hpp"
#include "cloud/upload.hpp"
#include "drive_world.hpp"
#include "support/testkit.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/sha256.hpp"

namespace vedeve::cloud {
namespace {

using fakes::Reply;
using testing::DriveWorld;
using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;
constexpr std::uint64_t MiB = 1024 * 1024;
constexpr Provider kAll[] = {Provider::Dropbox, Provider::Box, Provider::GoogleDrive};

// A fixed seed makes the content repeat from run to run; each byte is the low eight bits of one
// generator step, and n = 0 gives an empty string.
std::string seeded_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

std::string folder_of(Provider p) { return root_folder(p); }

// The clock seam: records every wait instead of sleeping; `on_sleep` may stop the job.
struct RecordingPace final : Pace {
    // Guards only the list of waits while the engine runs. Tests read `sleeps` without the lock,
    // which is fine only once the upload has returned.
    std::mutex m;
    std::vector<Duration> sleeps;
    std::atomic<bool> stopped{false};
    std::function<void(Duration)> on_sleep;
    // False tells the engine to stop; `stopped` is atomic because it can be set from inside a wait
    // while another thread checks it.
    bool checkpoint() override { return !stopped; }
    void sleep(Duration d) override {
        {
            // The lock ends with this inner block, before `on_sleep` runs, so a callback may take
            // `m` itself without deadlocking.
            std::lock_guard lk(m);
            sleeps.push_back(d);
        }
        if (on_sleep) on_sleep(d);
    }
};

// The tests' copy of the engine's chunk sizes. Scripted replies and the limits on resent bytes are
// worked out from it, so it has to change together with the engine.
std::uint64_t chunk_of(Provider p) { return p == Provider::Dropbox ? 32 * MiB : 8 * MiB; }

// Requests that open a session, and requests that carry a session's bytes.
bool opens_session(Provider p, const fakes::Request& r) {
    switch (p) {
        case Provider::Dropbox: return r.path == "/2/files/upload_session/start";
        case Provider::Box: return r.method == "POST" && r.path == "/api/2.0/files/upload_sessions";
        // Drive opens a session and takes a one-request upload on the same method and path; only
        // the uploadType in the query tells them apart, here and in `one_request`.
        case Provider::GoogleDrive:
            return r.method == "POST" && r.path == "/upload/drive/v3/files" &&
                   r.query.find("uploadType=resumable") != std::string::npos;
    }
    return false;
}
bool sends_chunk(Provider p, const fakes::Request& r) {
    switch (p) {
        // For Dropbox this prefix also matches the start and finish calls, so any body they carry
        // is included in `chunk_bytes`.
        case Provider::Dropbox: return r.path.starts_with("/2/files/upload_session/");
        case Provider::Box: return r.method == "PUT" && r.path.starts_with("/api/2.0/files/upload_sessions/");
        // An offset question to Drive is a PUT on this path too, so it matches as well as the
        // chunks do.
        case Provider::GoogleDrive: return r.method == "PUT" && r.path == "/upload/drive/v3/files";
    }
    return false;
}
bool one_request(Provider p, const fakes::Request& r) {
    switch (p) {
        case Provider::Dropbox: return r.path == "/2/files/upload";
        case Provider::Box: return r.method == "POST" && r.path == "/api/2.0/files/content";
        case Provider::GoogleDrive:
            return r.method == "POST" && r.path == "/upload/drive/v3/files" &&
                   r.query.find("uploadType=multipart") != std::string::npos;
    }
    return false;
}

// One provider's drive, a source file and the engine's arguments.
struct Upload {
    explicit Upload(Provider p) : w(p) {}

    void file(std::string bytes, std::string name = "clip.mov") {
        content = std::move(bytes);
        this->name = std::move(name);
        // The parameter `name` was moved from on the line above, so the path must be built from
        // the member.
        path = dir / this->name;
        testkit::write_file(path, content);
    }
    // Passes the size of the content last given to `file`, so call that first. `base` is the first
    // backoff step; waits are only recorded, so even two-minute ones cost no time.
    Result<Uploaded, UploadError> run(Duration base = 2s) {
        return upload(*w.remote, pace, path, folder_of(w.provider), name, content.size(), progress, base);
    }
    std::size_t count(bool (*what)(Provider, const fakes::Request&)) const {
        // Every matching request counts, whatever its answer: two 503s and a success give 3.
        std::size_t n = 0;
        for (const auto& r : w.fake.drive_requests()) n += what(w.provider, r);
        return n;
    }
    std::uint64_t chunk_bytes() const {
        // Adds up the bodies of refused chunks as well as accepted ones, so a resent chunk appears
        // twice. Tests compare the sum with the file size to see how much went out again.
        std::uint64_t n = 0;
        for (const auto& r : w.fake.drive_requests())
            if (sends_chunk(w.provider, r)) n += r.body_length;
        return n;
    }
    // The stored file, checked against the source: bytes, size and the provider's hash.
    void expect_held() {
        auto held = w.fake.state().find(folder_of(w.provider), name);
        // A failed ASSERT leaves only this helper, not the calling test; it is needed here because
        // the lines below dereference both `held` and its bytes.
        ASSERT_TRUE(held && held->bytes) << w.provider.display_name();
        EXPECT_EQ(held->size, content.size());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, which can be
        // about 100 MB each.
        EXPECT_TRUE(*held->bytes == content) << w.provider.display_name();
    }
    // What the fake saw, one request a line, for a failure message: a wait the test did not ask
    // for comes from an answer or a broken exchange that this list shows.
    std::string exchanges() const {
        std::string out;
        for (const auto& r : w.fake.drive_requests())
            out += r.method + " " + r.target + " -> " + std::to_string(r.status) + ", body " +
                   std::to_string(r.body_length) + (r.body_complete ? "" : " (incomplete)") +
                   (r.closed_early ? ", answer cut" : "") + (r.done ? "" : ", no answer") + "\n";
        return out;
    }
    std::string session_route() const {
        switch (w.provider) {
            case Provider::Dropbox: return "/2/files/upload_session/append_v2";
            // The star stands for the part of the path that names the session, which the test
            // can't know beforehand.
            case Provider::Box: return "/api/2.0/files/upload_sessions/*";
            case Provider::GoogleDrive: return "/upload/drive/v3/files";
        }
        return {};
    }
    std::string session_method() const { return w.provider == Provider::Dropbox ? "POST" : "PUT"; }
    // The next reply of the chunk route after `normal` chunks answered as usual.
    void push_chunk_reply(std::size_t normal, Reply reply) {
        // Replies queue up per method and route and are used in order, one for each request. A
        // reply with `use_hook` lets the fake do its normal work, so it only holds a place in the
        // queue. Calls add to the queue: normal = 1 and then normal = 0 put two scripted replies
        // directly after the first chunk.
        for (std::size_t i = 0; i < normal; ++i) {
            Reply as_usual;
            as_usual.use_hook = true;
            w.fake.service().push(session_method(), session_route(), as_usual);
        }
        // On Drive the next request on this route may be an offset question instead of a chunk,
        // and it takes the scripted reply just the same.
        w.fake.service().push(session_method(), session_route(), std::move(reply));
    }

    DriveWorld w;
    testkit::TempDir dir;
    std::filesystem::path path;
    std::string name;
    std::string content;
    RecordingPace pace;
    // The engine adds to this across calls and nothing here resets it, so each case builds a new
    // `Upload`.
    std::atomic<std::uint64_t> progress{0};
};

// Four chunks, the last of 12,345 bytes: 100,675,641 bytes for Dropbox and 25,178,169 for Box and
// Drive. `push_chunk_reply(3, ...)` therefore hits the short last chunk.
std::string three_chunks_and_a_bit(Provider p, unsigned seed = 7) { return seeded_bytes(3 * chunk_of(p) + 12345, seed); }

TEST(Upload, EachProvidersLimitGoesInOneRequestAndOneByteMoreInASession) {
    for (Provider p : kAll) {
        // The limit itself still counts as small; one byte more must switch to a session. The
        // explicit type gives both list elements the same 64-bit type.
        for (std::uint64_t size : {std::uint64_t{small_upload_limit(p)}, std::uint64_t{small_upload_limit(p)} + 1}) {
            Upload u(p);
            u.file(seeded_bytes(size, 3));
            auto done = u.run();
            ASSERT_TRUE(done) << p.display_name() << " " << done.error().text;
            const bool small = size <= small_upload_limit(p);
            EXPECT_EQ(u.count(one_request), small ? 1u : 0u) << p.display_name() << " " << size;
            EXPECT_EQ(u.count(opens_session), small ? 0u : 1u) << p.display_name() << " " << size;
            // This checksum is the engine's own XXH3-128 of the source, the same for every
            // provider and separate from the hash the provider reports.
            EXPECT_EQ(done->checksum, util::xxh3_128_hex(u.content));
            EXPECT_EQ(u.progress, size);
            u.expect_held();
        }
    }
    // Pins the Box edge as a number, since the loop above takes its sizes from the function under
    // test: a file of 20,000,000 bytes already needs a session.
    EXPECT_EQ(small_upload_limit(Provider::Box), 19'999'999u);
}

TEST(Upload, AnEmptyFileGoesInOneRequest) {
    for (Provider p : kAll) {
        Upload u(p);
        u.file("");
        auto done = u.run();
        ASSERT_TRUE(done) << p.display_name() << " " << done.error().text;
        EXPECT_EQ(u.count(one_request), 1u);
        EXPECT_EQ(done->file.size, 0u);
        // Dropbox hashes a file as the SHA-256 of its blocks' SHA-256 digests. With no blocks
        // there is nothing to feed in, which leaves the SHA-256 of no bytes.
        if (p == Provider::Dropbox) {
            EXPECT_EQ(done->file.hash, util::sha256_hex(""));
        }
        u.expect_held();
    }
}

TEST(Upload, AOneRequestUploadAnswered503TwiceIsSentAgainFromTheSameBytes) {
    for (Provider p : kAll) {
        Upload u(p);
        u.file(seeded_bytes(3 * MiB, 5), "IMG_0001.JPG");
        const std::string route = p == Provider::Dropbox ? "/2/files/upload"
                                  : p == Provider::Box   ? "/api/2.0/files/content"
                                                         : "/upload/drive/v3/files";
        // Two scripted failures; the third attempt finds the queue empty and the fake stores the
        // file as usual.
        u.w.fake.service().push("POST", route, Reply::text(503, "busy"));
        u.w.fake.service().push("POST", route, Reply::text(503, "busy"));
        // The counter keeps running between rounds of the loop, so only the difference belongs to
        // this upload.
        const auto reads = chunk_reads();
        auto done = u.run();
        ASSERT_TRUE(done) << done.error().text;
        EXPECT_EQ(chunk_reads() - reads, 1u) << "the file is read once for every attempt";
        EXPECT_EQ(u.count(one_request), 3u);
        EXPECT_EQ(u.pace.sleeps, (std::vector<Duration>{2s, 4s}));
        EXPECT_EQ(u.progress, 3 * MiB) << "counted once, when accepted";
        u.expect_held();
    }
}

TEST(Upload, BackoffDoublesToThirtySecondsAndAServerWaitStopsAtTwoMinutes) {
    std::vector<Duration> waits;
    for (std::uint32_t n = 1; n <= 7; ++n) waits.push_back(backoff(2s, n));
    // The wait is base times 2^(n-1), cut at 30 s: the fifth would be 2 s x 16 = 32 s and becomes
    // 30 s.
    EXPECT_EQ(waits, (std::vector<Duration>{2s, 4s, 8s, 16s, 30s, 30s, 30s}));
    EXPECT_EQ(backoff(2s, 1000000), Duration(30s));
    // With a 1 ms base the 30 s cap is never reached, which exposes the other limit: n = 9 gives
    // 2^8 = 256 ms, and n = 40 gives the same. Without it a large n would overflow the shift.
    EXPECT_EQ(backoff(1ms, 9), Duration(256ms)) << "the exponent stops at 8";
    EXPECT_EQ(backoff(1ms, 40), Duration(256ms));
    EXPECT_EQ(server_wait(5), Duration(5s));
    EXPECT_EQ(server_wait(300), Duration(120s));
    // The largest 64-bit count has to be cut before it becomes a duration; converted first, it
    // would overflow.
    EXPECT_EQ(server_wait(18446744073709551615ull), Duration(120s));
}

TEST(Upload, ServerWaitsAreCappedAndBackoffsDoubleOnTheClockSeam) {
    Upload u(Provider::GoogleDrive);
    u.file(seeded_bytes(1 * MiB, 9), "a.jpg");
    auto& service = u.w.fake.service();
    // The server's 300 s is cut to 120 s, yet this failure still counts as the first. The next
    // one, without a header, therefore waits 4 s and not 2 s.
    service.push("POST", "/upload/drive/v3/files", Reply(503, "", "", {{"Retry-After", "300"}}));
    for (int i = 0; i < 5; ++i) service.push("POST", "/upload/drive/v3/files", Reply::text(503, "busy"));
    ASSERT_TRUE(u.run());
    EXPECT_EQ(u.pace.sleeps, (std::vector<Duration>{120s, 4s, 8s, 16s, 30s, 30s}));
}

TEST(Upload, ASessionFailureWaitsThenAsksWhereTheProviderStands) {
    // 503s without a wait in the session: 2, 4, 8, 16, 30 s, each followed by an offset question.
    Upload u(Provider::GoogleDrive);
    u.file(three_chunks_and_a_bit(Provider::GoogleDrive));
    // The first chunk passes, then five 503s follow in a row. The first of them hits the second
    // chunk and the others hit the offset questions, which use the same PUT route.
    for (int i = 0; i < 5; ++i) u.push_chunk_reply(i == 0 ? 1 : 0, Reply::text(503, "busy"));
    auto done = u.run();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(u.pace.sleeps, (std::vector<Duration>{2s, 4s, 8s, 16s, 30s}));
    u.expect_held();
    // Five failures in a row are well below the fifty that make the engine give up a session.
    EXPECT_EQ(u.count(opens_session), 1u);
}

TEST(Upload, A503WithRetryAfter300InASessionWaits120Seconds) {
    Upload u(Provider::Dropbox);
    u.file(three_chunks_and_a_bit(Provider::Dropbox));
    u.push_chunk_reply(1, Reply(503, "", "", {{"Retry-After", "300"}}));
    auto done = u.run();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(u.pace.sleeps, (std::vector<Duration>{120s})) << u.exchanges();
    u.expect_held();
}

TEST(Upload, ATornChunkIsResentAloneAfterTheProviderSaysWhatItHolds) {
    for (Provider p : kAll) {
        Upload u(p);
        u.file(three_chunks_and_a_bit(p));
        fakes::Reply torn;
        torn.use_hook = true;
        // The fake takes only the first 1 MiB of the second chunk, so the provider stands inside a
        // chunk and not at a chunk boundary when the engine resumes.
        torn.faults.prefix_only = 1 * MiB;
        torn.faults.drop_after = 0;
        u.push_chunk_reply(1, torn);
        auto done = u.run();
        ASSERT_TRUE(done) << p.display_name() << " " << done.error().text;
        u.expect_held();
        EXPECT_EQ(done->checksum, util::xxh3_128_hex(u.content));
        // Everything once, plus no more than the chunk that was in flight.
        EXPECT_LE(u.chunk_bytes(), u.content.size() + chunk_of(p)) << p.display_name();
        EXPECT_EQ(u.count(opens_session), 1u);
        // Drive answers the prefix it took; the others lose the answer and wait once.
        EXPECT_EQ(u.pace.sleeps.size(), p == Provider::GoogleDrive ? 0u : 1u) << p.display_name();
    }
}

TEST(Upload, DropboxIncorrectOffsetWithAndWithoutTheOffset) {
    for (bool with_offset : {true, false}) {
        Upload u(Provider::Dropbox);
        u.file(three_chunks_and_a_bit(Provider::Dropbox));
        json::Json inner = {{".tag", "incorrect_offset"}};
        // 32 MiB is exactly what the fake holds after one chunk, so the engine can go on from the
        // answer itself. In the other round the answer names no offset.
        if (with_offset) inner["correct_offset"] = 32 * MiB;
        // A scripted reply without the hook stores nothing: the refused chunk is missing at the
        // provider but still counts in `chunk_bytes`, hence the allowance of one chunk below.
        u.push_chunk_reply(1, Reply::json(409, json::write(json::Json{{"error_summary", "incorrect_offset/.."},
                                                                        {"error", inner}})));
        auto done = u.run();
        ASSERT_TRUE(done) << done.error().text;
        u.expect_held();
        EXPECT_LE(u.chunk_bytes(), u.content.size() + chunk_of(Provider::Dropbox));
        EXPECT_TRUE(u.pace.sleeps.empty()) << "an offset disagreement is settled at once";
        // Exact equality shows that the refused chunk was not added to the progress.
        EXPECT_EQ(u.progress, u.content.size());
    }
}

TEST(Upload, DriveProgressWithoutRangeOrBehindTheChunkResynchronises) {
    for (bool without_range : {true, false}) {
        Upload u(Provider::GoogleDrive);
        u.file(three_chunks_and_a_bit(Provider::GoogleDrive));
        if (without_range) {
            // A 308 without a Range header claims that no bytes are held, although the fake has
            // the first 8 MiB; the second chunk was not stored.
            u.push_chunk_reply(1, Reply(308));
        } else {
            // Two chunks, 16 MiB, are held when the third is answered as if only the first were.
            // The end of a Range is inclusive, so 8 MiB held reads as 0 to 8 MiB - 1.
            u.push_chunk_reply(2, Reply(308, "", "", {{"Range", "bytes=0-" + std::to_string(8 * MiB - 1)}}));
        }
        auto done = u.run();
        ASSERT_TRUE(done) << done.error().text;
        u.expect_held();
        EXPECT_EQ(done->checksum, util::xxh3_128_hex(u.content));
        EXPECT_EQ(u.count(opens_session), 1u);
        // Bytes sent twice after a resync are counted twice; the counter never falls back.
        EXPECT_GE(u.progress, u.content.size());
    }
}

TEST(Upload, BoxListingWithAnInflatedCountAndACommitAskingToWait) {
    Upload u(Provider::Box);
    u.file(three_chunks_and_a_bit(Provider::Box));
    // The listing's count is 3 too high, so an engine that took it for the number of parts held
    // would skip parts and the stored file would be wrong.
    u.w.fake.state().box_count_extra = 3;
    u.push_chunk_reply(1, Reply::text(503, "busy"));
    // The commit is a POST below the session's path, while parts are PUTs, so this reply waits in
    // the queue until the commit. It stores nothing, so the file exists only if the engine commits
    // again after the 5 s.
    u.w.fake.service().push("POST", "/api/2.0/files/upload_sessions/*", Reply(202, "", "", {{"Retry-After", "5"}}));
    auto done = u.run();
    ASSERT_TRUE(done) << done.error().text;
    u.expect_held();
    EXPECT_EQ(u.pace.sleeps, (std::vector<Duration>{2s, 5s}));
    EXPECT_LE(u.chunk_bytes(), u.content.size() + chunk_of(Provider::Box));
}

TEST(Upload, ALostSessionStartsANewOneFromByteZero) {
    for (Provider p : kAll) {
        Upload u(p);
        u.file(three_chunks_and_a_bit(p));
        Reply gone = p == Provider::Dropbox
                         ? Reply::json(409, R"({"error_summary":"not_found/..","error":{".tag":"not_found"}})")
                         : Reply::json(404, R"({"error":"gone"})");
        // Two chunks are already held when the third is told the session is gone. They are lost
        // with it, so continuing at the old offset in a new session would leave a hole at the
        // front.
        u.push_chunk_reply(2, gone);
        auto done = u.run();
        ASSERT_TRUE(done) << p.display_name() << " " << done.error().text;
        u.expect_held();
        EXPECT_EQ(u.count(opens_session), 2u) << p.display_name();
        EXPECT_TRUE(u.pace.sleeps.empty());
    }
}

TEST(Upload, AResyncThatFindsTheWholeFileHeldVerifiesWithoutSending) {
    // The last chunk arrives whole but its answer is lost; the question afterwards finds every byte
    // held: the rest is hashed from the file and the session finished, nothing is sent again.
    Upload u(Provider::Dropbox);
    u.file(three_chunks_and_a_bit(Provider::Dropbox));
    fakes::Reply lost;
    lost.use_hook = true;
    // 12,345 is the full length of the last chunk, so here the prefix is the whole chunk and the
    // provider ends up with every byte.
    lost.faults.prefix_only = 12345;
    lost.faults.drop_after = 0;
    u.push_chunk_reply(3, lost);
    const auto reads = chunk_reads();
    auto done = u.run();
    ASSERT_TRUE(done) << done.error().text;
    u.expect_held();
    EXPECT_EQ(u.chunk_bytes(), u.content.size()) << "nothing sent twice";
    EXPECT_EQ(done->checksum, util::xxh3_128_hex(u.content));
    // The lost answer left the last chunk out of the running checksum, and its bytes must be read
    // a second time to complete it.
    EXPECT_EQ(chunk_reads() - reads, 5u) << "four chunks sent, the last one hashed again from the file";
    // Progress ends at 100,663,296 of 100,675,641 bytes even though the upload succeeded, so a
    // finished upload can't be recognised by this counter alone.
    EXPECT_EQ(u.progress, 3 * chunk_of(Provider::Dropbox)) << "the unanswered chunk was never counted";
}

// Drive's last chunk arrives whole but its answer is lost; asked where the session stands, Drive
// says the upload is complete and describes the file it stored. That file is held to the original
// like any other: one of another size or another checksum fails the upload and is never taken as
// a verified copy.
TEST(Upload, AFileDriveCallsCompleteAfterAResyncIsHeldToTheOriginal) {
    const Provider p = Provider::GoogleDrive;
    const std::string content = three_chunks_and_a_bit(p, 9);
    const std::string short_by_one = content.substr(0, content.size() - 1);
    struct Case {
        const char* what;
        std::function<void(Upload&)> spoil;
        std::optional<std::string> error;  // none: verified
    };
    const std::vector<Case> cases = {
        {"as sent", [](Upload&) {}, std::nullopt},
        {"another checksum", [](Upload& u) { u.w.fake.state().corrupt_stores = true; },
         "Checksum mismatch after upload to Google Drive"},
        // Drive's own answer to the question describes a file one byte short.
        {"another size",
         [&](Upload& u) {
             // This goes into the queue behind the lost answer, so it is taken by the next PUT,
             // which is the question. It reports 25,178,168 bytes against 25,178,169, with a hash
             // that fits the shorter content.
             u.w.fake.service().push(
                 "PUT", "/upload/drive/v3/files",
                 Reply::json(200, json::write(json::Json{{"id", "file-short"},
                                                         {"size", std::to_string(short_by_one.size())},
                                                         {"md5Checksum", fakes::provider_hash(p, short_by_one)}})));
         },
         "Google Drive stored " + std::to_string(content.size() - 1) + " bytes, the original has " +
             std::to_string(content.size())},
    };
    for (const auto& c : cases) {
        Upload u(p);
        u.file(content);
        fakes::Reply lost;
        lost.use_hook = true;
        lost.faults.drop_after = 0;
        u.push_chunk_reply(3, lost);
        // Must come after the lost reply is queued: the "another size" case adds its own reply,
        // and in the other order the last chunk would take it and no question would be asked.
        c.spoil(u);
        auto done = u.run();
        std::size_t questions = 0;
        for (const auto& r : u.w.fake.drive_requests())
            questions += r.method == "PUT" && r.header("Content-Range").value_or("").starts_with("bytes */");
        // A question is a PUT whose Content-Range has a star in place of a byte range. Without
        // this check a case could pass on the ordinary answer to the last chunk and prove nothing
        // about the resync.
        ASSERT_EQ(questions, 1u) << c.what << ": the upload must end on the answer to a question\n" << u.exchanges();
        if (!c.error) {
            ASSERT_TRUE(done) << c.what << ": " << done.error().text;
            EXPECT_EQ(done->checksum, util::xxh3_128_hex(content));
            u.expect_held();
            continue;
        }
        // Handled apart from the comparison below because a successful result has no error to
        // read; the loop still goes on to the remaining cases.
        if (done) {
            ADD_FAILURE() << c.what << ": a copy Drive holds wrongly was taken as verified";
            continue;
        }
        EXPECT_EQ(done.error().text, *c.error) << c.what;
    }
}

TEST(Upload, FiftyFailuresInARowOpenANewSessionAndTheNextComesAtTheHundredth) {
    for (int failures : {49, 50, 99, 100}) {
        Upload u(Provider::GoogleDrive);
        u.file(three_chunks_and_a_bit(Provider::GoogleDrive));
        for (int i = 0; i < failures; ++i) {
            // Every chunk and every question fails, so the count never resets.
            u.push_chunk_reply(i == 0 ? 1 : 0, Reply::text(503, "busy"));
        }
        // A 1 ms base keeps the recorded waits small; it does not change how failures are counted.
        auto done = u.run(1ms);
        ASSERT_TRUE(done) << done.error().text;
        u.expect_held();
        // Each comparison adds 0 or 1: 49 failures give 1 session, 50 and 99 give 2, and 100 gives
        // 3. The count of failures carries on into the new session, and opening one is a POST that
        // takes none of the queued PUT replies.
        const std::size_t sessions = 1 + (failures >= 50) + (failures >= 100);
        EXPECT_EQ(u.count(opens_session), sessions) << failures;
        // Every failure costs one wait, including the fiftieth and the hundredth, which also start
        // a new session.
        EXPECT_EQ(u.pace.sleeps.size(), static_cast<std::size_t>(failures));
    }
}

TEST(Upload, AStopDuringABackoffReturnsAtOnce) {
    Upload u(Provider::Box);
    u.file(seeded_bytes(2 * MiB, 4), "a.jpg");
    // Eight failures are queued but the stop comes at the fifth, so an engine that carried on
    // would show up as extra waits.
    for (int i = 0; i < 8; ++i) u.w.fake.service().push("POST", "/api/2.0/files/content", Reply::text(503, "busy"));
    // The flag is set while the engine is inside the 30 s wait, so it has to check again after
    // waiting and before sending.
    u.pace.on_sleep = [&](Duration d) {
        if (d == Duration(30s)) u.pace.stopped = true;
    };
    auto done = u.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), UploadError::stopped());
    EXPECT_EQ(u.pace.sleeps, (std::vector<Duration>{2s, 4s, 8s, 16s, 30s}));
    EXPECT_EQ(u.progress, 0u);
}

TEST(Upload, AnIdenticalFileAlreadyThereIsDoneWithNothingSent) {
    for (Provider p : kAll) {
        Upload u(p);
        u.file(seeded_bytes(40 * MiB, 8), "IMG_0001.JPG");
        // Placed before the run under the same folder and name, so the existence test finds it.
        u.w.fake.state().add_file(folder_of(p), "IMG_0001.JPG", u.content);
        auto done = u.run();
        ASSERT_TRUE(done) << p.display_name() << " " << done.error().text;
        EXPECT_EQ(done->checksum, util::xxh3_128_hex(u.content));
        EXPECT_EQ(u.count(one_request) + u.count(opens_session) + u.count(sends_chunk), 0u);
        // Progress covers the full size although no file bytes were sent, so a total over several
        // files still adds up.
        EXPECT_EQ(u.progress, u.content.size());
    }
}

TEST(Upload, ADifferentFileOrAFolderOfThatNameFailsTheUpload) {
    struct Case {
        const char* what;
        std::function<void(fakes::DriveState&, const std::string& folder, const std::string& content)> seed;
    };
    const std::vector<Case> cases = {
        {"same size, other bytes",
         [](auto& s, auto& f, auto& c) { s.add_file(f, "IMG_0001.JPG", std::string(c.size(), 'x')); }},
        {"other size", [](auto& s, auto& f, auto& c) { s.add_file(f, "IMG_0001.JPG", c + "x"); }},
        {"a folder", [](auto& s, auto& f, auto&) { s.add_folder(f, "IMG_0001.JPG"); }},
    };
    for (Provider p : kAll) {
        for (const auto& c : cases) {
            Upload u(p);
            u.file(seeded_bytes(1000, 2), "IMG_0001.JPG");
            c.seed(u.w.fake.state(), folder_of(p), u.content);
            auto done = u.run();
            ASSERT_FALSE(done) << c.what;
            EXPECT_EQ(done.error().text, "A different file named IMG_0001.JPG is already in that " +
                                             std::string(p.display_name()) + " folder")
                << c.what;
            // The name clash must be found before sending; neither the provider's own conflict
            // answer nor a renamed copy would satisfy this.
            EXPECT_EQ(u.count(one_request), 0u);
            EXPECT_EQ(u.progress, 0u);
        }
    }
}

TEST(Upload, AStoredByteThatDiffersFailsTheChecksum) {
    for (Provider p : kAll) {
        // 1000 bytes go in one request and the larger size in a session, so the final check is
        // tested on both ways of finishing.
        for (std::uint64_t size : {std::uint64_t{1000}, 3 * chunk_of(p) + 12345}) {
            Upload u(p);
            u.file(seeded_bytes(size, 6));
            u.w.fake.state().corrupt_stores = true;
            auto done = u.run();
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().text, "Checksum mismatch after upload to " + std::string(p.display_name()));
        }
    }
}

TEST(Upload, AFullDriveEndsAtTheFirstAnswer) {
    Upload u(Provider::Dropbox);
    u.file(seeded_bytes(1000, 1), "IMG_0001.JPG");
    // Only one failure is queued. A second attempt would be answered normally and succeed, so a
    // wrong retry turns this test red.
    u.w.fake.service().push(
        "POST", "/2/files/upload",
        Reply::json(409, R"({"error_summary":"path/insufficient_space/..","error":{".tag":"path"}})"));
    auto done = u.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "Your Dropbox is full");
    EXPECT_TRUE(u.pace.sleeps.empty());
    EXPECT_EQ(u.count(one_request), 1u);
}

TEST(Upload, AFileThatCantBeReadFailsWithTheSystemsText) {
    Upload u(Provider::Box);
    u.file("short");
    // Calls `upload` directly because `run` would pass the true size: the file has 5 bytes and 100
    // are announced, so reading runs out before the announced end.
    auto done = upload(*u.w.remote, u.pace, u.path, folder_of(Provider::Box), u.name, 100, u.progress, 2s);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().text.starts_with("Couldn't read the original: ")) << done.error().text;
}

}  // namespace
}  // namespace vedeve::cloud
