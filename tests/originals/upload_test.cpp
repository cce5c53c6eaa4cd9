// The upload of one RAW original or sidecar on a real job database and real working copies,
// against the gallery fake and the storage fake over loopback: checksums, parts, retries, refreshes,
// refusals, resumes and the restart after a checksum rejection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/db_test_support.hpp"
#include "fakes/cut_proxy.hpp"
#include "fakes/folio_fake.hpp"
#include "originals/upload.hpp"
#include "util/hash.hpp"
#include "util/json.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"

namespace vedeve::originals {
namespace {

namespace fs = std::filesystem;
using fakes::Reply;
using json::Json;
using std::chrono::milliseconds;

std::string sha256_of(std::string_view bytes) {
    util::Sha256 sha;
    sha.update(bytes);
    return sha.hex();
}

// Distinct bytes of a given length.
std::string bytes_of(std::size_t n, char seed = 'a') {
    std::string out(n, '\0');
    // Each byte is the seed plus 0 to 22: from a the text starts a, h, o. The i / 13 term shifts
    // the pattern so that it doesn't simply repeat every 23 bytes. The same length and seed give
    // the same content again, and another seed changes every byte.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(seed + (i * 7 + i / 13) % 23);
    return out;
}

TEST(Checksum, BothDigestsInOnePassAndTheSourceTest) {
    testkit::TempDir dir;
    // More than two 4 MiB reads, so the digests span reads.
    const std::string content = bytes_of(9 * 1024 * 1024 + 5);
    testkit::write_file(dir / "f.CR3", content);
    auto same = checksum(dir / "f.CR3", util::xxh3_128_hex(content));
    ASSERT_TRUE(same) << same.error().display();
    EXPECT_EQ(same->sha256, sha256_of(content));
    EXPECT_EQ(same->size, content.size());
    EXPECT_FALSE(same->mismatch);
    // A mismatch is a flag on a successful result, not an error, so the caller still gets the
    // sha256 and size. A hash one digit short counts as a mismatch too.
    EXPECT_TRUE(checksum(dir / "f.CR3", std::string(32, '0'))->mismatch);
    EXPECT_TRUE(checksum(dir / "f.CR3", util::xxh3_128_hex(content).substr(1))->mismatch);
    // With no source hash there is nothing to compare, so the flag stays false.
    EXPECT_FALSE(checksum(dir / "f.CR3", std::nullopt)->mismatch);

    testkit::write_file(dir / "abc", "abc");
    // The expectation above comes from util::Sha256 itself; this literal is the well-known digest
    // of abc and checks the result independently.
    EXPECT_EQ(checksum(dir / "abc", std::nullopt)->sha256,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    auto missing = checksum(dir / "none", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
}

TEST(Expiry, OnlyAReadableTimeNotAfterNowExpires) {
    const std::int64_t now = 1'700'000'000;  // 2023-11-14T22:13:20Z
    struct Case {
        const char* text;
        bool expired;
    };
    // An offset is taken into account: 23:13:20+01:00 is 22:13:20 UTC, exactly now, and so
    // expired, while 21:13:21-01:00 is one second later and is not. Text that can't be read, such
    // as month 13, an offset without its colon or a time without a zone, counts as not expired.
    for (const auto& c : std::vector<Case>{
             {"2023-11-14T22:13:20Z", true},  // no margin
             {"2023-11-14T22:13:21Z", false},
             {"2023-11-14T22:13:19.999Z", true},
             {"2023-11-14T23:13:20+01:00", true},
             {"2023-11-14T21:13:21-01:00", false},
             {"2000-01-01T00:00:00z", true},
             {"2099-01-01T00:00:00Z", false},
             {"", false},
             {"yesterday", false},
             {"2000-01-01T00:00:00", false},
             {"2000-01-01T00:00:00Zjunk", false},
             {"2000-13-01T00:00:00Z", false},
             {"2000-01-01T00:00:00+0100", false},
         })
        EXPECT_EQ(expired(c.text, now), c.expired) << c.text;
    // The store's own time stamps read back to the second.
    EXPECT_TRUE(expired(util::rfc3339_utc(now), now));
    EXPECT_FALSE(expired(util::rfc3339_utc(now + 1), now));
}

// Each test puts a working copy in dir, runs process() on it and then looks at three places: the
// originals row, the requests the gallery fake logged, and the PUTs the storage fake logged.
struct Upload : testing::Test {
    testdb::Fixture db;
    fakes::StorageFake storage;
    fakes::FolioFake fake;
    folio::Doded doded;
    db::JobRow job;
    std::vector<milliseconds> waits;
    // Records the delay in place of sleeping, so the retry schedule can be compared exactly and
    // the tests don't spend that time.
    Wait wait = [this](milliseconds d) { waits.push_back(d); };
    // Built from db.dir, so it has to be declared after db: members are initialized in order of
    // declaration.
    fs::path dir = db.dir / "work";
    std::string prefix = "/api/publish/galleries/g1/originals";

    void SetUp() override {
        db::NewJob j;
        j.id = "j1";
        j.source = "/src";
        j.folder_name = "Trip";
        j.gallery = {{"g1", "Trip"}};
        j.originals = db::OriginalsMode::Full;
        db::NewFile f;
        f.rel_path = "IMG_1.CR3";
        f.kind = media::Kind::Raw;
        ASSERT_TRUE(db.store->create_job(j, {f}));
        // Read back from the store after creation, so process() gets the job as stored, gallery
        // included.
        job = *db.store->job("j1");
        fs::create_directories(dir);
        fake.use_storage(storage);
        // Ten bytes per part keeps the files tiny: 30 bytes are three parts and 31 are four.
        fake.set("part_size", 10);
    }

    // Also writes the working copy, replacing one of the same key. The source argument is the XXH3
    // hash the copy is expected to match; left out, no such check applies.
    Target target(const std::string& key, const std::string& content, std::optional<std::string> source = std::nullopt) {
        testkit::write_file(dir / key, content);
        return Target{std::nullopt, key, key, dir / key, "Trip/" + key, std::move(source)};
    }
    // A true result doesn't mean that the original was archived: held, failed and cut-off uploads
    // return success as well. The outcome is in the row, so tests must look there.
    Result<void> run(const Target& t, bool include = true) {
        return process(*db.store, doded, fake.base(), "tok", job, t, include, wait);
    }
    db::OriginalRow row(const std::string& key) { return **db.store->original("j1", key); }
    std::size_t count(const std::string& method, const std::string& path) const {
        return fake.requests(method, path).size();
    }
    // Counts attempts, refused ones included, since the storage log was last cleared.
    std::size_t part_puts() const {
        std::size_t n = 0;
        for (const auto& r : storage.log()) n += r.method == "PUT";
        return n;
    }
    // The only original the fake holds.
    fakes::FakeOriginal archived() const {
        auto all = fake.originals();
        // EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. The
        // test goes on after a failure, hence the empty original returned below.
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? fakes::FakeOriginal{} : all.begin()->second;
    }
    // Takes the id from the fake, so it can be used only after a run has created the original, and
    // only while there is just one.
    std::string complete_path() const { return prefix + "/" + archived().id + "/complete"; }
    std::string parts_path() const { return prefix + "/" + archived().id + "/parts"; }
    // The next `n` part PUTs get the storage's own answer.
    void pass_parts(int n) {
        // The storage takes queued replies in order, so these let the first n parts through before
        // whatever a test queues next. For example, pass_parts(3) followed by three 503 replies
        // stores parts 1 to 3 and refuses part 4 three times.
        for (int i = 0; i < n; ++i) {
            Reply r;
            r.use_hook = true;
            storage.reply(r);
        }
    }
    std::vector<std::pair<std::int64_t, std::string>> done_parts(const std::string& key) {
        return *db.store->original_done_parts("j1", key);
    }
};

TEST_F(Upload, PartCountsAndTheCompleteBody) {
    struct Case {
        std::size_t size;
        std::size_t parts;
        std::size_t last;
    };
    // An empty file has no parts but is still created and completed, with an empty parts list. The
    // one byte over 30 gets a fourth part of its own.
    for (const auto& c : std::vector<Case>{{0, 0, 0}, {30, 3, 10}, {31, 4, 1}, {7, 1, 7}}) {
        SCOPED_TRACE(c.size);
        // Clears the gallery log only. The storage log runs on through all the cases, which is why
        // the total after the loop is 0 + 3 + 4 + 1 = 8 PUTs.
        fake.clear_log();
        const std::string key = "S" + std::to_string(c.size) + ".CR3";
        const std::string content = bytes_of(c.size);
        ASSERT_TRUE(run(target(key, content)));
        EXPECT_EQ(row(key).status, "complete");
        EXPECT_EQ(row(key).path, "Trip/" + key);
        EXPECT_EQ(row(key).sha256, sha256_of(content));

        auto created = fake.requests("POST", prefix);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].body, json::write(Json{{"filename", key},
                                                     {"jobKey", "j1"},
                                                     {"layout", "full"},
                                                     {"path", "Trip/" + key},
                                                     {"sha256", sha256_of(content)},
                                                     {"size", c.size}}));
        // The originals of earlier cases are still in the fake, so archived() doesn't work here
        // and the id is found by path.
        std::string id;
        for (const auto& [oid, o] : fake.originals())
            if (o.path == "Trip/" + key) id = oid;
        auto complete = fake.requests("POST", prefix + "/" + id + "/complete");
        ASSERT_EQ(complete.size(), 1u);
        auto body = json::parse_strict(complete[0].body);
        ASSERT_EQ(body->at("parts").size(), c.parts);
        // The ETags go back exactly as the storage answered them, in part order.
        const auto recorded = *db.store->original_done_parts("j1", key);
        ASSERT_EQ(recorded.size(), c.parts);
        for (std::size_t i = 0; i < c.parts; ++i) {
            EXPECT_EQ(body->at("parts")[i].at("n"), i + 1);
            EXPECT_EQ(body->at("parts")[i].at("etag"), recorded[i].second);
            // The quotes belong to the ETag and must survive the trip through the database.
            EXPECT_EQ(recorded[i].second.front(), '"');
        }
        // No refresh for a file that needs none; the parts are the file's own bytes.
        EXPECT_EQ(count("POST", prefix + "/" + id + "/parts"), 0u);
        if (c.parts) {
            auto last = storage.part(fake.originals()[id].upload_id, static_cast<std::int64_t>(c.parts));
            ASSERT_TRUE(last);
            EXPECT_EQ(last->size(), c.last);
            EXPECT_EQ(*last, content.substr(content.size() - c.last));
        }
    }
    EXPECT_EQ(part_puts(), 8u);
    EXPECT_TRUE(waits.empty());
}

TEST_F(Upload, ACutOffUploadResumesAtTheFirstMissingPart) {
    const std::string content = bytes_of(50);
    auto t = target("IMG_1.CR3", content);
    // Parts 1 to 3 are stored, then part 4 is refused three times. There are waits of 200 and 400
    // ms between the attempts and none after the last; the row stays uploading with its three
    // finished parts.
    pass_parts(3);
    for (int i = 0; i < 3; ++i) storage.reply(Reply::empty(503));
    ASSERT_TRUE(run(t));
    EXPECT_EQ(row("IMG_1.CR3").status, "uploading");
    EXPECT_EQ(done_parts("IMG_1.CR3").size(), 3u);
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(200), milliseconds(400)}));

    // From here the storage log holds only what the second run sends.
    storage.service().clear_log();
    ASSERT_TRUE(run(t));
    EXPECT_EQ(row("IMG_1.CR3").status, "complete");
    // The resume refreshed from part 4 and sent only parts 4 and 5.
    auto refreshes = fake.requests("POST", parts_path());
    ASSERT_EQ(refreshes.size(), 1u);
    EXPECT_EQ(refreshes[0].body, R"({"from":4})");
    std::vector<std::string> sent;
    for (const auto& r : storage.log()) sent.push_back(r.path.substr(r.path.rfind('/') + 1));
    EXPECT_EQ(sent, (std::vector<std::string>{"4", "5"}));
    auto complete = fake.requests("POST", complete_path());
    ASSERT_EQ(complete.size(), 1u);
    auto body = json::parse_strict(complete[0].body);
    // Completing needs all five parts, so the three from the first run must come from the
    // database.
    ASSERT_EQ(body->at("parts").size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(body->at("parts")[i].at("n"), i + 1);
    EXPECT_EQ(archived().status, "complete");
}

// A part broken on its way, through a proxy in front of the storage: its connection cut after part
// of its body, or the whole part taken and its answer lost. It went out once; what sends it again
// is the uploader's own retry after its wait, never the HTTP client on its own.
TEST_F(Upload, ABrokenPartGoesOutOnceAndOnlyTheUploadersRetrySendsItAgain) {
    // The cut lets 995,904 of the part's 1,000,000 bytes through.
    constexpr std::uint64_t kPart = 1'000'000, kCut = kPart - 4096;  // the rest on its way
    fake.set("part_size", kPart);
    struct Case {
        const char* key;
        fakes::ProxyFault::Kind fault;
        std::uint64_t again;  // bytes of the broken part sent twice
        char seed;            // distinct files: the service takes a known one as archived already
    } cases[] = {{"CUT.CR3", fakes::ProxyFault::CutBody, kCut, 'a'}, {"LOST.CR3", fakes::ProxyFault::LoseAnswer, kPart, 'b'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string content = bytes_of(3 * kPart, c.seed);
        waits.clear();
        fakes::CutProxy proxy(storage.service().port());
        // The part URLs now lead to the proxy, while the key and directory stay those of the
        // storage fake behind it.
        fake.set("storage", {{"base", proxy.base()}, {"key", storage.key()}, {"dir", storage.dir().string()}});
        // The second part: without care it would go out on the first one's pooled connection.
        proxy.arm({c.fault, "PUT", 2, kCut});
        ASSERT_TRUE(run(target(c.key, content)));
        EXPECT_EQ(row(c.key).status, "complete");

        std::vector<std::string> seen;  // method and part number
        std::uint64_t passed = 0;
        for (const auto& r : proxy.log()) {
            // The query is dropped first, so that the last slash found is the one before the part
            // number.
            const std::string path = r.target.substr(0, r.target.find('?'));
            seen.push_back(r.method + " " + path.substr(path.rfind('/') + 1) + (r.broken ? " (broken)" : ""));
            passed += r.passed;
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"PUT 1", "PUT 2 (broken)", "PUT 2", "PUT 3"}));
        // For the cut body this is 3,000,000 + 995,904 bytes, for the lost answer 4,000,000. A
        // resend by the HTTP client would add to this sum and to the list of requests above.
        EXPECT_EQ(passed, content.size() + c.again);
        EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(200)}));
    }
}

TEST_F(Upload, AnExpiredPartUrlIsRefreshedOnceAndTheSecondRefusalWaits) {
    auto t = target("A.CR3", bytes_of(20));
    // Part 1 is refused once, refreshed and sent again, then part 2 goes out: three PUTs and one
    // refresh.
    storage.reply(Reply::empty(403));
    ASSERT_TRUE(run(t));
    EXPECT_EQ(row("A.CR3").status, "complete");
    EXPECT_EQ(count("POST", parts_path()), 1u);
    EXPECT_EQ(part_puts(), 3u);

    fake.clear_log();
    storage.service().clear_log();
    auto b = target("B.CR3", bytes_of(20, 'b'));
    // Both refusals hit part 1, before and after its refresh. The upload then stops with the row
    // still uploading for a later run. No delay is recorded, as a 403 is not retried like a busy
    // storage.
    storage.reply(Reply::empty(403));
    storage.reply(Reply::empty(403));
    ASSERT_TRUE(run(b));
    EXPECT_EQ(row("B.CR3").status, "uploading");
    EXPECT_TRUE(done_parts("B.CR3").empty());
    EXPECT_EQ(part_puts(), 2u);
    EXPECT_TRUE(waits.empty());
}

TEST_F(Upload, PartAnswersThatEndTheUpload) {
    struct Case {
        std::string name;
        std::vector<Reply> replies;
        std::string status;
        std::string error;
        std::vector<milliseconds> waits;
    };
    Reply no_etag(200);
    // Answers 503, 500, 429 and 408 are tried again, up to three attempts in all. Running out of
    // attempts leaves the row uploading without an error, whereas a 400 or a missing ETag fails it
    // at once.
    const std::vector<Case> cases = {
        {"busy twice", {Reply::empty(503), Reply::empty(503)}, "complete", "", {milliseconds(200), milliseconds(400)}},
        {"refused", {Reply::empty(400)}, "failed", "Storage refused the part (HTTP 400)", {}},
        {"no etag", {no_etag}, "failed", "Storage didn't return an ETag for the part", {}},
        {"busy three times", {Reply::empty(500), Reply::empty(429), Reply::empty(408)}, "uploading", "",
         {milliseconds(200), milliseconds(400)}},
    };
    char seed = 'a';
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        waits.clear();
        ++seed;  // the gallery completes at once a file it already holds
        // The first word and the number of replies make the key, so the two busy cases become
        // busy2.CR3 and busy3.CR3 and don't share a row.
        const std::string key = c.name.substr(0, c.name.find(' ')) + std::to_string(c.replies.size()) + ".CR3";
        for (const auto& r : c.replies) storage.reply(r);
        ASSERT_TRUE(run(target(key, bytes_of(15, seed))));
        auto r = row(key);
        EXPECT_EQ(r.status, c.status);
        auto error = db.value<std::string>("SELECT COALESCE(error, '') FROM originals WHERE key = '" + key + "'");
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(waits, c.waits);
    }
}

TEST_F(Upload, APartAddressThatIsNotHttpFailsWithNothingWritten) {
    const fs::path victim = db.dir / "victim";
    // The create answer is scripted to give the only part a file address. The row must fail before
    // any transfer begins, so nothing appears at that path and the storage sees no PUT.
    fake.reply("POST", prefix,
               Reply::json(200, json::write(Json{{"original", {{"id", "o1"}, {"status", "uploading"}}},
                                                 {"upload",
                                                  {{"uploadId", "u1"},
                                                   {"partSize", 10},
                                                   {"parts", Json::array({{{"n", 1}, {"url", "file://" + victim.string()}}})}}}})));
    ASSERT_TRUE(run(target("F.CR3", bytes_of(5))));
    EXPECT_EQ(row("F.CR3").status, "failed");
    EXPECT_EQ(db.value<std::string>("SELECT error FROM originals WHERE key = 'F.CR3'"),
              "VuskFolio sent an invalid upload address");
    EXPECT_FALSE(fs::exists(victim));
    EXPECT_EQ(part_puts(), 0u);
}

TEST_F(Upload, AWorkingCopyCutShortBeforeItsLastPartStaysUploading) {
    const std::string content = bytes_of(30);
    auto t = target("T.CR3", content);
    pass_parts(1);
    storage.reply(Reply::empty(503));
    // While part 2 waits for its second attempt the file loses its end.
    wait = [&](milliseconds d) {
        waits.push_back(d);
        fs::resize_file(t.path, 15);
    };
    ASSERT_TRUE(run(t));
    EXPECT_EQ(row("T.CR3").status, "uploading");
    EXPECT_EQ(done_parts("T.CR3").size(), 1u);
    // The short read ends the run at once: there is no second wait, and the original is not
    // completed with a part missing.
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(count("POST", complete_path()), 0u);
}

TEST_F(Upload, AnExpiredSessionIsRefreshedOnResumeAndAgainBeforeTheParts) {
    auto t = target("E.CR3", bytes_of(30));
    pass_parts(1);
    for (int i = 0; i < 3; ++i) storage.reply(Reply::empty(503));
    ASSERT_TRUE(run(t));
    ASSERT_EQ(row("E.CR3").status, "uploading");
    // The first run left one part done; this puts the session's end well in the past.
    db.exec("UPDATE originals SET expires_at = '2001-02-03T04:05:06Z' WHERE key = 'E.CR3'");

    ASSERT_TRUE(run(t));
    EXPECT_EQ(row("E.CR3").status, "complete");
    auto refreshes = fake.requests("POST", parts_path());
    // The resume asks for part URLs, and since the stored time is still past when the parts are
    // due, they are asked for again. No part was finished in between, so both requests start from
    // 2.
    ASSERT_EQ(refreshes.size(), 2u);
    EXPECT_EQ(refreshes[0].body, R"({"from":2})");
    EXPECT_EQ(refreshes[1].body, R"({"from":2})");
    // The refresh leaves the stored expiry as it was.
    EXPECT_EQ(row("E.CR3").expires_at, "2001-02-03T04:05:06Z");
}

TEST_F(Upload, WithoutIncludeNothingStartsAndWithItTheRowIsArchived) {
    auto t = target("P.CR3", bytes_of(12));
    // The row already has the right checksum and size, so the include flag alone decides whether
    // the upload starts.
    ASSERT_TRUE(db.store->ensure_original("j1", "P.CR3", std::nullopt, "P.CR3", sha256_of(bytes_of(12)), 12));
    ASSERT_TRUE(run(t, false));
    EXPECT_EQ(row("P.CR3").status, "pending");
    EXPECT_TRUE(fake.log().empty());
    EXPECT_TRUE(storage.log().empty());
    ASSERT_TRUE(run(t, true));
    EXPECT_EQ(row("P.CR3").status, "complete");
}

TEST_F(Upload, ArchivedOriginalsAreMovedNotSentAgain) {
    auto t = target("M.CR3", bytes_of(12));
    ASSERT_TRUE(run(t));
    ASSERT_EQ(row("M.CR3").status, "complete");
    const auto id = archived().id;
    // With both logs cleared, anything logged below comes from the runs on the already archived
    // original.
    fake.clear_log();
    storage.service().clear_log();

    // At the right path: nothing is read or sent, even with the working copy gone.
    fs::remove(t.path);
    ASSERT_TRUE(run(t));
    EXPECT_TRUE(fake.log().empty());

    // At another path, even one no longer to be included: moved.
    Target elsewhere = t;
    elsewhere.wanted = "Unselected/M.CR3";
    // The include flag governs new uploads only; an original already archived still follows its
    // wanted path. A single PATCH does it, without a new create or any part sent.
    ASSERT_TRUE(run(elsewhere, false));
    auto moves = fake.requests("PATCH", prefix + "/" + id);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].body, R"({"path":"Unselected/M.CR3"})");
    EXPECT_EQ(row("M.CR3").path, "Unselected/M.CR3");
    EXPECT_EQ(count("POST", prefix), 0u);
    EXPECT_TRUE(storage.log().empty());
}

TEST_F(Upload, AWorkingCopyThatDiffersFromItsSourceFailsWithItsChecksumStored) {
    const std::string content = bytes_of(25);
    // The hash is of other bytes, so the comparison fails before anything is sent. The sha256 and
    // size of the copy as found are stored with the failure all the same.
    auto t = target("X.CR3", content, util::xxh3_128_hex("the card held other bytes"));
    ASSERT_TRUE(run(t));
    auto r = row("X.CR3");
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(db.value<std::string>("SELECT error FROM originals WHERE key = 'X.CR3'"),
              "The working copy no longer matches its original checksum \u00b7 not uploaded");
    EXPECT_EQ(r.sha256, sha256_of(content));
    EXPECT_EQ(r.size, 25);
    EXPECT_TRUE(fake.log().empty());

    // A matching source hash uploads.
    auto good = target("Y.CR3", content, util::xxh3_128_hex(content));
    ASSERT_TRUE(run(good));
    EXPECT_EQ(row("Y.CR3").status, "complete");
}

TEST_F(Upload, TwoChecksumRejectionsFailTheOriginalAndARetryAllowsOneRestartAgain) {
    auto t = target("C.CR3", bytes_of(22));
    const Reply mismatch = Reply::json(422, R"({"error":"checksum_mismatch"})");
    // The fake numbers its originals: each create of this test makes the next one.
    for (int n = 1; n <= 4; ++n) fake.reply("POST", prefix + "/orig-" + std::to_string(n) + "/complete", mismatch);
    ASSERT_TRUE(run(t));
    EXPECT_EQ(row("C.CR3").status, "failed");
    EXPECT_EQ(row("C.CR3").restarts, 1);
    EXPECT_EQ(db.value<std::string>("SELECT error FROM originals WHERE key = 'C.CR3'"),
              "VuskFolio rejected this original's checksum twice \u00b7 not archived");
    EXPECT_EQ(count("POST", prefix), 2u);

    // The reset also sets the restart count to zero, which is what allows one more restart. The
    // gallery log is not cleared, so the creates add up from 2 to 4.
    ASSERT_TRUE(db.store->reset_failed("j1"));
    ASSERT_EQ(row("C.CR3").restarts, 0);
    ASSERT_TRUE(run(t));
    EXPECT_EQ(row("C.CR3").status, "failed");
    EXPECT_EQ(count("POST", prefix), 4u);
}

TEST_F(Upload, ARestartAnnouncesWhatTheFileHoldsNow) {
    // A sidecar rewritten at the same length after its first attempt (a rating 1 → 2).
    const std::string first = bytes_of(30, 'a') , second = bytes_of(30, 'b');
    auto t = target("IMG_1.xmp", first);
    pass_parts(1);
    for (int i = 0; i < 3; ++i) storage.reply(Reply::empty(503));
    ASSERT_TRUE(run(t));
    ASSERT_EQ(row("IMG_1.xmp").status, "uploading");
    testkit::write_file(t.path, second);

    ASSERT_TRUE(run(t));
    EXPECT_EQ(row("IMG_1.xmp").status, "complete");
    EXPECT_EQ(row("IMG_1.xmp").sha256, sha256_of(second));
    // One restart was used, and the row now has the checksum of the new bytes, not the one first
    // announced.
    EXPECT_EQ(row("IMG_1.xmp").restarts, 1);
    std::string held;
    // The abandoned first original may still be in the fake, so only a complete one is looked at.
    for (const auto& [id, o] : fake.originals())
        if (o.status == "complete") held = o.sha256;
    EXPECT_EQ(held, sha256_of(second));

    // A RAW whose working copy changed the same way no longer matches its source: it fails.
    const std::string raw = bytes_of(30, 'c');
    // Unlike the sidecar, this target has a source hash. A changed working copy can then not be
    // announced afresh and must fail.
    auto r = target("R.CR3", raw, util::xxh3_128_hex(raw));
    pass_parts(1);
    for (int i = 0; i < 3; ++i) storage.reply(Reply::empty(503));
    ASSERT_TRUE(run(r));
    ASSERT_EQ(row("R.CR3").status, "uploading");
    testkit::write_file(r.path, bytes_of(30, 'd'));
    ASSERT_TRUE(run(r));
    EXPECT_EQ(row("R.CR3").status, "failed");
    EXPECT_EQ(db.value<std::string>("SELECT error FROM originals WHERE key = 'R.CR3'"), kWorkingCopyChanged);
}

TEST_F(Upload, ARowThatIsHeldOrFailedIsLeftAlone) {
    for (const char* status : {"held", "failed"}) {
        auto t = target(std::string(status) + ".CR3", bytes_of(5));
        // The working copy exists and include is true, so it is the row's status alone that keeps
        // process() from sending anything.
        ASSERT_TRUE(db.store->ensure_original("j1", t.key, std::nullopt, t.key, "", 0));
        ASSERT_TRUE(db.store->set_original_status("j1", t.key, status, "earlier", std::nullopt));
        ASSERT_TRUE(run(t));
        EXPECT_EQ(row(t.key).status, status);
    }
    EXPECT_TRUE(fake.log().empty());
}

TEST_F(Upload, AMissingWorkingCopyCreatesNoRow) {
    Target t{std::nullopt, "gone.CR3", "gone.CR3", dir / "gone.CR3", "gone.CR3", std::nullopt};
    ASSERT_TRUE(run(t));
    EXPECT_FALSE(*db.store->original("j1", "gone.CR3"));
    // A directory in the file's place is treated like a missing file: success, no row and no
    // request.
    fs::create_directories(dir / "folder.CR3");
    t.path = dir / "folder.CR3";
    ASSERT_TRUE(run(t));
    EXPECT_FALSE(*db.store->original("j1", "gone.CR3"));
    EXPECT_TRUE(fake.log().empty());
}

TEST_F(Upload, APlanRefusalAtCreateHoldsTheJobsOriginalsStillToUpload) {
    ASSERT_TRUE(db.store->ensure_original("j1", "other.CR3", std::nullopt, "other.CR3", "", 0));
    // This row has no working copy and is never passed to run(), so it can become held only
    // through the refusal met by H.CR3.
    fake.set("capabilities", Json::array({"originals_archive"}));
    // A plan without RAW makes the gallery refuse the create. Such a refusal holds the job's other
    // originals too, whereas one met while refreshing part URLs holds just the original concerned.
    fake.set("plan", Json{{"id", "basic"}, {"name", "Basic"}, {"raw", false}, {"video", false}});
    ASSERT_TRUE(run(target("H.CR3", bytes_of(5))));
    EXPECT_EQ(row("H.CR3").status, "held");
    EXPECT_EQ(row("other.CR3").status, "held");
}

}  // namespace
}  // namespace vedeve::originals
