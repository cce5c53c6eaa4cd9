// Resumable upload sessions against each drive fake: a file sent chunk by chunk is held whole with
// every hash equal to the local ones; what `offset` reads from each provider's answers; Box's part
// records, parts listing and commit; Drive's session address check; torn chunks; and the stall
// limit that lets a slow uplink finish a large chunk.
#include <gtest/gtest.h>

#include <random>

#include "cloud/answers.hpp"
#include "cloud/hashes.hpp"
#include "drive_world.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/sha256.hpp"

namespace vedeve::cloud {
namespace {

using fakes::Reply;
using testing::DriveWorld;
constexpr std::uint64_t MiB = 1024 * 1024;

// The same size and seed give the same bytes on every run, since the C++ standard fixes the
// sequence of mt19937. Each draw keeps its low eight bits. With varied content, a chunk that is
// lost or stored in the wrong place changes the hash, which a file of equal bytes could hide.
std::string seeded_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Puts the bytes in the shared, read-only form that send() takes. A temporary or moved string is
// moved in, so a large chunk isn't copied; a named string is copied and stays usable by the test.
std::shared_ptr<const std::string> shared(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Dropbox addresses its top folder with an empty path, while the other two use a folder id.
std::string folder_of(Provider p) { return p == Provider::Dropbox ? "" : root_folder(p); }

// A torn chunk: the fake takes `prefix` bytes of the body and closes without an answer.
Reply torn(std::uint64_t prefix) {
    Reply r;
    // With the hook the fake still handles the request itself, so the prefix it read counts as
    // received. A plain queued reply would leave the session as it was, and the next offset()
    // would have nothing to show.
    r.use_hook = true;
    r.faults.prefix_only = prefix;
    r.faults.drop_after = 0;
    return r;
}

// Takes one file through the whole path for each provider: begin, one send per chunk, finish, then
// verify. The hash is built along the way from the same pieces that are sent.
TEST(Sessions, EachDriveHoldsAFileSentInChunks) {
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive}) {
        DriveWorld w(p);
        const std::uint64_t chunk = p == Provider::Dropbox ? 32 * MiB : 8 * MiB;
        // Three full chunks and a short fourth, so the last send isn't a full chunk. With 8 MiB
        // chunks the total is 25165824 + 12345 = 25178169 bytes.
        const std::string bytes = seeded_bytes(3 * chunk + 12345, 11);
        testkit::TempDir dir;
        const auto file = dir / "clip.mov";
        testkit::write_file(file, bytes);
        const std::uint64_t total = bytes.size();

        auto session = w.remote->begin(folder_of(p), "clip.mov", total);
        ASSERT_TRUE(session) << session.error().text;
        EXPECT_EQ(session->chunk, chunk);
        Hashes hashes(p);
        Step step;
        for (std::uint64_t at = 0; at < total; at += chunk) {
            // The minimum matters only for the last piece, where 12345 bytes are left.
            auto piece = read_chunk(file, at, std::min(chunk, total - at));
            ASSERT_TRUE(piece);
            // Has to come before the send, which moves the bytes out of `piece`. Pieces must also
            // be hashed in file order, as the hash covers the whole file.
            hashes.update(*piece);
            auto sent = w.remote->send(*session, at, shared(std::move(*piece)), total);
            ASSERT_TRUE(sent) << p.display_name() << " " << sent.error().text;
            step = *sent;
            // The last chunk is left out here because its result differs by provider; it is
            // checked after the loop.
            if (at + chunk < total) {
                EXPECT_EQ(step, Step::held(at + chunk));
            }
        }
        // Drive completes the file with its last chunk; the others hold every byte until finish.
        EXPECT_EQ(step.kind, p == Provider::GoogleDrive ? Step::Kind::Done : Step::Kind::At);
        if (p == Provider::Box) {
            // One record for each of the four chunks; Box's commit is built from these records.
            EXPECT_EQ(session->parts.size(), 4u);
        }
        // finish() is called on a moved object, so `hashes` is used up and must not be updated
        // afterwards.
        const auto sums = std::move(hashes).finish();
        auto stored = w.remote->finish(*session, folder_of(p), "clip.mov", total, sums.provider);
        ASSERT_TRUE(stored) << stored.error().text;
        // No value means that the stored file matches the local size and hash.
        EXPECT_EQ(verify(p, *stored, total, sums.provider), std::nullopt);
        auto held = w.fake.state().find(folder_of(p), "clip.mov");
        ASSERT_TRUE(held && held->bytes);
        EXPECT_EQ(util::sha256_hex(*held->bytes), util::sha256_hex(bytes)) << p.display_name();
        EXPECT_EQ(held->hash, sums.provider);
        // The third way to the same hash: computed over the whole file at once, next to the one
        // built chunk by chunk and the one the fake reports. A mistake at a chunk boundary would
        // make them differ.
        EXPECT_EQ(fakes::provider_hash(p, bytes), sums.provider);
        EXPECT_EQ(w.fake.state().in_flight, 0);
        // No more than one request was open at any time: each chunk waits for the answer to the
        // one before.
        EXPECT_EQ(w.fake.state().most_in_flight, 1);
    }
}

TEST(Sessions, DropboxOffsetIsWhatTheSessionHolds) {
    DriveWorld w(Provider::Dropbox);
    auto session = w.remote->begin("", "a.mov", 100 * MiB);
    ASSERT_TRUE(session);
    EXPECT_EQ(w.remote->offset(*session, 100 * MiB).value(), Step::held(0));
    // Sets what the fake holds directly, so the test needn't upload 64 MiB. 64 * 1048576 =
    // 67108864, the number expected below.
    w.fake.state().hold(session->id, 64 * MiB);
    EXPECT_EQ(w.remote->offset(*session, 100 * MiB).value(), Step::held(67108864));
    // A chunk at the wrong offset names the right one.
    auto wrong = w.remote->send(*session, 0, shared("x"), 100 * MiB);
    ASSERT_FALSE(wrong);
    // The error carries the offset the drive expects, so a caller can go on from there without
    // asking again.
    EXPECT_EQ(wrong.error(), CloudError::offset_mismatch(67108864));
    // Without "correct_offset" the question has no answer.
    w.fake.state().omit_correct_offset = true;
    auto unknown = w.remote->offset(*session, 100 * MiB);
    ASSERT_FALSE(unknown);
    // The mismatch is still reported but without a number, so a caller can't take it for offset 0.
    EXPECT_EQ(unknown.error(), CloudError::offset_mismatch());
    // A finish at the declared size of a session that holds less.
    auto early = w.remote->finish(*session, "", "a.mov", 100 * MiB, "");
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), CloudError::offset_mismatch());

    // An id the fake never gave out. offset(), finish() and send() all report the same error for
    // it, so a lost session looks the same at whichever step it is noticed.
    Session gone{"dbs-unknown", {}, 32 * MiB};
    EXPECT_EQ(w.remote->offset(gone, 10).error(), CloudError::session_gone());
    EXPECT_EQ(w.remote->finish(gone, "", "b.mov", 10, "").error(), CloudError::session_gone());
    EXPECT_EQ(w.remote->send(gone, 0, shared("x"), 10).error(), CloudError::session_gone());
}

TEST(Sessions, DriveReadsTheRangeOfEachProgressAnswer) {
    DriveWorld w(Provider::GoogleDrive);
    auto session = w.remote->begin("root", "a.mov", 20 * MiB);
    ASSERT_TRUE(session) << session.error().text;
    // The end of a range is inclusive, so "bytes=0-8388607" means 8388608 bytes held, and an end
    // of 9 means 10. A missing header, a start other than 0, a missing end, trailing text, or
    // 18446744073709551616, which is one past the largest 64-bit value, all count as 0. Reading 0
    // costs a repeated upload, while a number too high would leave a gap in the file.
    const struct {
        std::optional<std::string> range;
        std::uint64_t held;
    } cases[] = {
        {std::nullopt, 0}, {"bytes=0-8388607", 8388608}, {"bytes=0-", 0}, {" bytes=0-+9 ", 10},
        {"bytes=1-9", 0},  {"bytes=0-9x", 0},            {"bytes=0-18446744073709551616", 0},
    };
    for (const auto& c : cases) {
        Reply r(308);
        // The header is added only when the row has one, because no header at all is a case of its
        // own.
        if (c.range) r.headers.push_back({"Range", *c.range});
        w.fake.service().push("PUT", "/upload/drive/v3/files", r);
        EXPECT_EQ(w.remote->offset(*session, 20 * MiB).value(), Step::held(c.held)) << c.range.value_or("none");
    }
    // The status query: "bytes */{total}" and no body.
    auto puts = w.requests("PUT");
    ASSERT_FALSE(puts.empty());
    // 20 * 1048576 = 20971520, the declared size of the file and not what has arrived so far.
    EXPECT_EQ(puts.back().header("Content-Range"), "bytes */20971520");
    EXPECT_EQ(puts.back().body_length, 0u);

    // The fake's own answers: 8 MiB held, then a finish before the end.
    ASSERT_EQ(w.remote->send(*session, 0, shared(seeded_bytes(8 * MiB, 2)), 20 * MiB).value(), Step::held(8 * MiB));
    EXPECT_EQ(w.remote->offset(*session, 20 * MiB).value(), Step::held(8 * MiB));
    auto early = w.remote->finish(*session, "root", "a.mov", 20 * MiB, "");
    ASSERT_FALSE(early);
    // Unlike Dropbox's early finish above, this mismatch carries the held size, since Drive's
    // answer gives the range.
    EXPECT_EQ(early.error(), CloudError::offset_mismatch(8 * MiB));

    for (int status : {404, 410}) {
        w.fake.service().push("PUT", "/upload/drive/v3/files", Reply(status));
        EXPECT_EQ(w.remote->offset(*session, 20 * MiB).error(), CloudError::session_gone());
    }
}

// The drive itself names the address that later chunks go to. begin() therefore compares it with
// the configured base before it returns a session.
TEST(Sessions, DriveTakesOnlyASessionAddressOnTheUploadHost) {
    DriveWorld w(Provider::GoogleDrive);
    const std::string port = std::to_string(w.fake.service().port());
    // The first three each differ from the fake's address in one part. "localhost" is refused
    // although it names the same machine, because names are compared and not resolved. The last
    // two fail for their form: one has no host, the other contains a space.
    const std::vector<std::string> elsewhere = {
        "http://localhost:" + port + "/upload/drive/v3/files?upload_id=x",  // another host name
        "http://127.0.0.1:1/upload/drive/v3/files?upload_id=x",            // another port
        "https://127.0.0.1:" + port + "/upload?upload_id=x",               // another scheme
        "/relative",
        "http://127.0.0.1:" + port + "/a b",
    };
    for (const std::string& location : elsewhere) {
        w.fake.state().drive_location = location;
        auto session = w.remote->begin("root", "a.mov", 10 * MiB);
        ASSERT_FALSE(session) << location;
        EXPECT_EQ(session.error(), CloudError::refused("Google Drive returned an unexpected upload address"));
    }
    // No "Location" at all.
    w.fake.service().push("POST", "/upload/drive/v3/files", Reply(200));
    EXPECT_EQ(w.remote->begin("root", "a.mov", 10).error(),
              CloudError::refused("Google Drive returned an unexpected upload address"));

    // Calls the check directly with https addresses, which the fake can't offer. An explicit port
    // 443 equals the https default. Scheme, host and port must match, but the path need not:
    // "/upload?x" passes against a base ending in "/upload/drive/v3". Bytes outside ASCII are
    // refused.
    const struct {
        const char* location;
        const char* base;
        bool ok;
    } cases[] = {
        {"https://www.googleapis.com/upload/drive/v3/files?upload_id=1", "https://www.googleapis.com/upload/drive/v3", true},
        {"https://www.googleapis.com:443/upload?x", "https://www.googleapis.com/upload/drive/v3", true},
        {"http://www.googleapis.com/upload?x", "https://www.googleapis.com/upload/drive/v3", false},
        {"https://evil.example/upload?x", "https://www.googleapis.com/upload/drive/v3", false},
        {"https://www.googleapis.com:8443/upload?x", "https://www.googleapis.com/upload/drive/v3", false},
        {"https://www.googleapis.com/\xc3\xa9", "https://www.googleapis.com/upload/drive/v3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(gdrive::upload_address_ok(c.location, c.base), c.ok) << c.location;
}

TEST(Sessions, BoxKeepsOnePartPerOffsetAndOnlyTheRunFromByteZero) {
    DriveWorld w(Provider::Box);
    const std::uint64_t total = 32 * MiB;
    auto session = w.remote->begin("0", "a.mov", total);
    ASSERT_TRUE(session) << session.error().text;
    ASSERT_EQ(session->chunk, 8 * MiB);
    const std::string first = seeded_bytes(8 * MiB, 1);
    ASSERT_TRUE(w.remote->send(*session, 0, shared(first), total));
    // Sending an offset again replaces its record and doesn't add a second one; a retry would
    // otherwise put the same part into the commit twice.
    ASSERT_TRUE(w.remote->send(*session, 0, shared(first), total));  // the same part again
    EXPECT_EQ(session->parts.size(), 1u);
    // The step reports the end of this part, 16 + 8 = 24 MiB, although 8–16 MiB is still missing.
    // Only offset() shows the gap.
    ASSERT_EQ(w.remote->send(*session, 16 * MiB, shared(seeded_bytes(8 * MiB, 3)), total).value(),
              Step::held(24 * MiB));
    EXPECT_EQ(session->parts.size(), 2u);
    // The listing: 0–8 and 16–24 MiB held, so 8 MiB counts and only the first part stays.
    EXPECT_EQ(w.remote->offset(*session, total).value(), Step::held(8 * MiB));
    ASSERT_EQ(session->parts.size(), 1u);
    EXPECT_EQ(boxcom::part_offset(session->parts[0]), 0u);

    // A count that claims more than the pages give ends at the first page that adds nothing.
    w.fake.state().box_count_extra = 50;
    // Emptied so that the requests counted below come from the next offset() alone.
    w.fake.service().clear_log();
    EXPECT_EQ(w.remote->offset(*session, total).value(), Step::held(8 * MiB));
    const auto gets = w.requests("GET");
    ASSERT_EQ(gets.size(), 2u);
    // The second page starts at 2 because two parts were read from the first. This offset counts
    // parts, not bytes.
    EXPECT_EQ(gets[1].query, "offset=2&limit=1000");

    // Part answers.
    const struct {
        // 404 and 410 mean the session is lost, and 409 and 416 that the position is wrong. A 412
        // can be tried again, though the same status at the commit is a mismatch. A status without
        // a meaning of its own is refused with Box's message.
        int status;
        CloudError expected;
    } cases[] = {{404, CloudError::session_gone()},       {410, CloudError::session_gone()},
                 {409, CloudError::offset_mismatch()},    {416, CloudError::offset_mismatch()},
                 {412, CloudError::transient()},
                 {400, CloudError::refused("Box refused the request (400): nope")}};
    for (const auto& c : cases) {
        w.fake.service().push("PUT", "/api/2.0/files/upload_sessions/*", Reply::json(c.status, R"({"message":"nope"})"));
        EXPECT_EQ(w.remote->send(*session, 8 * MiB, shared("x"), total).error(), c.expected) << c.status;
    }
    // A success without a part record is an error, because the commit would have nothing to list
    // for those bytes.
    w.fake.service().push("PUT", "/api/2.0/files/upload_sessions/*", Reply::json(200, R"({"parts":[]})"));
    EXPECT_EQ(w.remote->send(*session, 8 * MiB, shared("x"), total).error(), CloudError::refused("Box returned no part"));
    w.fake.service().push("GET", "/api/2.0/files/upload_sessions/*", Reply::json(404, "{}"));
    EXPECT_EQ(w.remote->offset(*session, total).error(), CloudError::session_gone());
}

TEST(Sessions, BoxCommitsThePartsInOffsetOrderAndReadsEachAnswer) {
    DriveWorld w(Provider::Box);
    auto session = w.remote->begin("0", "a.mov", 20 * MiB);
    ASSERT_TRUE(session);
    // A copy, so that the rows further down still work with the session as begin() returned it.
    Session odd = *session;
    // Out of order on purpose, with one record that has no offset. The expected body puts that
    // record first, ahead of offset 0, and then the others by offset.
    odd.parts = {json::Json{{"part_id", "c"}, {"offset", 8 * MiB}, {"size", 8 * MiB}},
                 json::Json{{"part_id", "a"}, {"offset", 0}, {"size", 8 * MiB}}, json::Json{{"part_id", "x"}}};
    // The commit is made to fail, as only its request is of interest: the log keeps the body and
    // headers either way.
    w.fake.service().push("POST", "/api/2.0/files/upload_sessions/*", Reply::json(500, "{}"));
    EXPECT_EQ(w.remote->finish(odd, "0", "a.mov", 20 * MiB, "00ff").error(), CloudError::transient());
    const auto posts = w.requests("POST");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back().body,
              R"({"parts":[{"part_id":"x"},{"part_id":"a","offset":0,"size":8388608},{"part_id":"c","offset":8388608,"size":8388608}]})");
    // The hash comes in as hex and leaves as base64 of the raw bytes: "00ff" is the two bytes 00
    // and FF, which encode to "AP8=".
    EXPECT_EQ(posts.back().header("Digest"), "sha=AP8=");

    // A 202 is not yet a stored file, so it becomes transient with the wait Box asked for. 400,
    // 412 and 416 are read as parts that don't make up the file. A 201 with an unreadable body may
    // be tried again, while a readable one without an entry is refused.
    const struct {
        Reply reply;
        CloudError expected;
    } cases[] = {
        {Reply(202, "", "", {{"Retry-After", "5"}}), CloudError::transient(5)},
        {Reply::json(400, "{}"), CloudError::offset_mismatch()},
        {Reply::json(412, "{}"), CloudError::offset_mismatch()},
        {Reply::json(416, "{}"), CloudError::offset_mismatch()},
        {Reply::json(404, "{}"), CloudError::session_gone()},
        {Reply::json(410, "{}"), CloudError::session_gone()},
        {Reply::json(409, "{}"), CloudError::refused("A file with this name is already in that Box folder")},
        {Reply::json(201, R"({"entries":[]})"), CloudError::refused("Box returned no file")},
        {Reply::json(201, "not json"), CloudError::transient()},
        {Reply::json(403, R"({"message":"no"})"), CloudError::refused("Box refused the request (403): no")},
    };
    for (const auto& c : cases) {
        w.fake.service().push("POST", "/api/2.0/files/upload_sessions/*", c.reply);
        EXPECT_EQ(w.remote->finish(*session, "0", "a.mov", 20 * MiB, "00").error(), c.expected) << c.reply.status;
    }

    // A name taken while the parts went up: the fake's own 409.
    const std::string bytes = seeded_bytes(3 * MiB, 5);
    // With 4 MiB parts, the 3 MiB file goes up as a single short part.
    w.fake.state().box_part_size = 4 * MiB;
    auto small = w.remote->begin("0", "b.mov", bytes.size());
    ASSERT_TRUE(small);
    ASSERT_TRUE(w.remote->send(*small, 0, shared(bytes), bytes.size()));
    // Added only after begin() and send(), so the clash first appears at the commit.
    w.fake.state().add_file("0", "b.mov", "other");
    EXPECT_EQ(w.remote->finish(*small, "0", "b.mov", bytes.size(), fakes::provider_hash(Provider::Box, bytes)).error(),
              CloudError::refused("A file with this name is already in that Box folder"));
}

TEST(Sessions, BoxRefusesASessionWithoutAUsablePartSize) {
    DriveWorld w(Provider::Box);
    // Zero, negative, null, far too large, a string, and one byte past the limit of 536870912 (512
    // MiB). The size comes from the answer and sets how much is read and sent at a time, so an
    // unusable one ends the session at the start.
    for (const json::Json& size : {json::Json(0), json::Json(-1), json::Json(), json::Json(1ull << 40), json::Json("8"),
                                   json::Json(536870913)}) {
        w.fake.state().box_part_size = size;
        auto session = w.remote->begin("0", "a.mov", 100 * MiB);
        ASSERT_FALSE(session) << size.dump();
        EXPECT_EQ(session.error(), CloudError::refused("Box returned no part size")) << size.dump();
    }
    // Exactly the limit is accepted, even though it is larger than the 100 MiB file.
    w.fake.state().box_part_size = 536870912;
    EXPECT_EQ(w.remote->begin("0", "a.mov", 100 * MiB).value().chunk, 536870912u);
    // The id is a number and isn't turned into text; the answer counts as having no session.
    w.fake.service().push("POST", "/api/2.0/files/upload_sessions", Reply::json(201, R"({"id":5,"part_size":8})"));
    EXPECT_EQ(w.remote->begin("0", "a.mov", 1).error(), CloudError::refused("Box returned no upload session"));
}

TEST(Sessions, BoxSessionIdTravelsAsOneEncodedSegment) {
    DriveWorld w(Provider::Box);
    // Left unescaped, the slash would add a path segment and the question mark would start the
    // query, so the requests would go to a different address.
    w.fake.state().next_session_id = "a/b?c";
    const std::string bytes = seeded_bytes(MiB + 7, 6);
    auto session = w.remote->begin("0", "odd.mov", bytes.size());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->id, "a/b?c");
    ASSERT_EQ(w.remote->send(*session, 0, shared(bytes), bytes.size()).value(), Step::held(bytes.size()));
    ASSERT_EQ(w.remote->offset(*session, bytes.size()).value(), Step::held(bytes.size()));
    auto stored = w.remote->finish(*session, "0", "odd.mov", bytes.size(), fakes::provider_hash(Provider::Box, bytes));
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(stored->size, bytes.size());
    std::vector<std::string> targets;
    // The request that created the session has no id in its path, so the prefix with its closing
    // slash leaves it out.
    for (const auto& r : w.fake.drive_requests())
        if (r.path.starts_with("/api/2.0/files/upload_sessions/")) targets.push_back(r.method + " " + r.target);
    // Send, offset and finish in the order they were called. The id's slash becomes %2F and its
    // question mark %3F, so the only bare question mark is the one that starts the real query. The
    // session itself keeps the id unescaped.
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "PUT /api/2.0/files/upload_sessions/a%2Fb%3Fc",
                           "GET /api/2.0/files/upload_sessions/a%2Fb%3Fc/parts?offset=0&limit=1000",
                           "POST /api/2.0/files/upload_sessions/a%2Fb%3Fc/commit?fields=id,size,sha1",
                       }));
}

// A chunk cut off after 3 MiB with no answer (Dropbox, Box), or whose prefix alone is taken
// (Drive).
TEST(Sessions, ATornChunkIsTransientAndTheNextOffsetShowsWhatArrived) {
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive}) {
        DriveWorld w(p);
        const std::uint64_t total = 16 * MiB;
        auto session = w.remote->begin(folder_of(p), "t.mov", total);
        ASSERT_TRUE(session);
        // Has to match the request that carries the bytes, which is a POST for Dropbox and a PUT
        // for the others. If it didn't, the torn reply would stay queued and the chunk would
        // arrive whole.
        const std::string path = p == Provider::Dropbox ? "/2/files/upload_session/append_v2"
                                 : p == Provider::Box   ? "/api/2.0/files/upload_sessions/*"
                                                        : "/upload/drive/v3/files";
        const char* method = p == Provider::Dropbox ? "POST" : "PUT";
        w.fake.service().push(method, path, torn(3 * MiB));
        auto sent = w.remote->send(*session, 0, shared(seeded_bytes(8 * MiB, 8)), total);
        if (p == Provider::GoogleDrive) {
            // A 308 has no body to cut: Drive answers the prefix it took, as Google does.
            EXPECT_EQ(sent.value(), Step::held(3 * MiB));
        } else {
            ASSERT_FALSE(sent) << p.display_name();
            EXPECT_EQ(sent.error(), CloudError::transient()) << p.display_name();
        }
        // Dropbox and Drive keep the prefix that arrived; Box takes a part whole or not at all.
        EXPECT_EQ(w.remote->offset(*session, total).value(), Step::held(p == Provider::Box ? 0 : 3 * MiB))
            << p.display_name();
    }
}

TEST(Sessions, ASlowUplinkFinishesALargeChunkAndADeadOneEndsAsTransient) {
    DriveWorld w(Provider::Dropbox, testing::registry_like_client(std::chrono::milliseconds(1000)));
    // A chunk is limited by lack of progress and not by its total time, so it may run past the
    // client's limit of one second as long as bytes keep moving.
    w.remote->upload_stall = http::StallLimit{1024, std::chrono::milliseconds(10000)};
    auto session = w.remote->begin("", "big.mov", 64 * MiB);
    ASSERT_TRUE(session);
    const std::string bytes = seeded_bytes(32 * MiB, 12);
    Reply slow;
    slow.use_hook = true;
    slow.faults.slow_read = 16 * MiB;  // about 2 s for the chunk, past the client's 1 s
    w.fake.service().push("POST", "/2/files/upload_session/append_v2", slow);
    const auto start = std::chrono::steady_clock::now();
    auto sent = w.remote->send(*session, 0, shared(bytes), 64 * MiB);
    ASSERT_TRUE(sent) << sent.error().text;
    // Guards the test itself: if the fake read faster than planned, the send would end within a
    // second and show nothing about the limit.
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(*sent, Step::held(32 * MiB));
    // Shows that the slow chunk arrived whole and unchanged, not merely that the send returned.
    EXPECT_EQ(w.fake.state().session_hash(session->id), fakes::provider_hash(Provider::Dropbox, bytes));

    // Shortened to 2 s so that the dead transfer ends well before the 20 s allowed below.
    w.remote->upload_stall = http::StallLimit{1024, std::chrono::milliseconds(2000)};
    Reply dead;
    dead.use_hook = true;
    dead.faults.stall_forever = true;
    w.fake.service().push("POST", "/2/files/upload_session/append_v2", dead);
    // If the send is still running after 20 s, the second function stops the fake to free it, so a
    // broken stall limit fails the test and doesn't hang it.
    auto ended = testkit::finishes_within(
        std::chrono::seconds(20), [&] { return w.remote->send(*session, 32 * MiB, shared(bytes), 64 * MiB); },
        [&] { w.fake.service().stop(); });
    ASSERT_TRUE(ended) << "a chunk the drive stopped reading was still being sent after 20 s: the stall limit did not end it";
    // The outer value says that the call ended in time; the inner one is the result of the send
    // itself.
    auto& stalled = *ended;
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), CloudError::transient());

    // The other session requests keep the client's whole-request limit.
    Reply late;
    late.use_hook = true;
    // 2.5 s is past the client's limit of one second, which must still apply to finish().
    late.delay = std::chrono::milliseconds(2500);
    w.fake.service().push("POST", "/2/files/upload_session/finish", late);
    // The size is the 32 MiB taken from the first chunk, so it is the delay that ends this call; a
    // wrong size would give a mismatch and not a transient error.
    EXPECT_EQ(w.remote->finish(*session, "", "big.mov", 32 * MiB, "").error(), CloudError::transient());
}

}  // namespace
}  // namespace vedeve::cloud
