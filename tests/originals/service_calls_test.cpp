// What the service's refusals do to a job's originals rows, and the refresh of part URLs and the
// move of an archived original, on a real job database against the gallery fake.
#include <gtest/gtest.h>

#include "db/db_test_support.hpp"
#include "fakes/folio_fake.hpp"
#include "originals/refresh.hpp"
#include "originals/refused.hpp"

namespace vedeve::originals {
namespace {

using fakes::Reply;
using folio::OriginalError;
using Kind = OriginalError::Kind;

// The message and the page a plan refusal carries. Held rows are expected to show both word for
// word, in error and upgrade_url.
constexpr const char* kPlanMessage = "Your plan has no RAW archive";
constexpr const char* kPlanPage = "https://folio.example/studio/settings/plan";

// Job j1 starts with one original in each of the statuses pending, uploading, complete and failed.
// Job j2 has a pending one under the same key a, so a statement that matches on the key but
// forgets the job shows up as a change in j2/a.
struct Job : testing::Test {
    testdb::Fixture db;
    db::JobRow job;

    void SetUp() override {
        db::NewJob j;
        j.id = "j1";
        j.source = "/src";
        j.folder_name = "Trip";
        ASSERT_TRUE(db.store->create_job(j, {}));
        // Another job's pending original, which nothing here may touch.
        db::NewJob other = j;
        other.id = "j2";
        ASSERT_TRUE(db.store->create_job(other, {}));
        db.exec("INSERT INTO originals (job_id, key, rel_path, status, path, original_id, error) VALUES "
                "('j1','a','a.cr2','pending','',NULL,NULL), ('j1','b','b.cr2','uploading','','o-b',NULL), "
                "('j1','c','c.cr2','complete','Originals/c.cr2','o-c',NULL), "
                "('j1','d','d.cr2','failed','',NULL,'Earlier failure'), "
                "('j2','a','a.cr2','pending','',NULL,NULL)");
        // Filled by hand, not read back from the store, so only these two fields are set. The
        // space in the gallery id is there on purpose: the request paths below must carry it
        // encoded, as g+1.
        job.id = "j1";
        job.gallery_id = "g 1";
    }

    // "status|error|upgrade_url" of every row, in job and key order.
    std::string rows() {
        std::string out;
        auto c = db.store->lock();
        // In SQL a NULL operand makes the whole concatenation NULL, hence the COALESCE calls; the
        // dash also tells NULL from an empty string. The path comes last, so a row with an empty
        // path ends in a bar.
        auto st = c->cached("SELECT job_id || '/' || key || ' ' || status || '|' || COALESCE(error, '-') || '|' || "
                            "COALESCE(upgrade_url, '-') || '|' || path FROM originals ORDER BY job_id, key");
        while (*st->step()) out += *st->get<std::string>(0) + "\n";
        return out;
    }
    // The same for one row of this job.
    std::string row(const std::string& key) {
        // The space after the key keeps a key from matching a longer one that starts with it. The
        // key must exist: otherwise find gives npos and substr throws std::out_of_range.
        const std::string all = rows();
        auto at = all.find("j1/" + key + " ");
        return all.substr(at, all.find('\n', at) - at);
    }
    // The outer result and the optional row inside it are both dereferenced unchecked, so call
    // this only for keys that are in the table.
    db::OriginalRow original(const std::string& key) { return **db.store->original("j1", key); }
};

TEST_F(Job, RefusalsRecordedByVariant) {
    const std::string before = rows();
    // These three kinds say nothing lasting about the original, so its row must stay byte for byte
    // the same, whichever way hold_all is set and even though the error carries a message and a
    // page.
    for (auto kind : {Kind::Unreachable, Kind::SignedOut, Kind::ChecksumMismatch})
        for (bool hold_all : {true, false}) {
            ASSERT_TRUE(refused(*db.store, "j1", "a", OriginalError::of(kind, "ignored", kPlanPage), hold_all));
            EXPECT_EQ(rows(), before);
        }

    // Passing true for hold_all does not turn this kind into a hold: row a fails with the
    // refusal's message as its error and gets no upgrade_url.
    ASSERT_TRUE(refused(*db.store, "j1", "a", OriginalError::of(Kind::NotFound, "Gallery gone"), true));
    ASSERT_TRUE(refused(*db.store, "j1", "b", OriginalError::of(Kind::Refused, "Too large"), false));
    EXPECT_EQ(rows(),
              "j1/a failed|Gallery gone|-|\n"
              "j1/b failed|Too large|-|\n"
              "j1/c complete|-|-|Originals/c.cr2\n"
              "j1/d failed|Earlier failure|-|\n"
              "j2/a pending|-|-|\n");
}

TEST_F(Job, APlanRefusalHoldsTheJobsOriginalsStillToUploadOrJustOne) {
    const auto plan = OriginalError::of(Kind::PlanRequired, kPlanMessage, kPlanPage);
    // With hold_all false only the named row is held; b, which is still uploading, keeps its
    // status.
    ASSERT_TRUE(refused(*db.store, "j1", "a", plan, false));
    EXPECT_EQ(rows(),
              "j1/a held|Your plan has no RAW archive|https://folio.example/studio/settings/plan|\n"
              "j1/b uploading|-|-|\n"
              "j1/c complete|-|-|Originals/c.cr2\n"
              "j1/d failed|Earlier failure|-|\n"
              "j2/a pending|-|-|\n");

    // Puts row a back so that the next call has both a pending and an uploading row to hold. The
    // statement names no job, but j2/a already has these values and doesn't change.
    db.exec("UPDATE originals SET status = 'pending', error = NULL, upgrade_url = NULL WHERE key = 'a'");
    // The refusal is reported for c, which is complete. The hold still reaches a and b, while c
    // keeps its status and path and d keeps its earlier error.
    ASSERT_TRUE(refused(*db.store, "j1", "c", plan, true));
    EXPECT_EQ(rows(),
              "j1/a held|Your plan has no RAW archive|https://folio.example/studio/settings/plan|\n"
              "j1/b held|Your plan has no RAW archive|https://folio.example/studio/settings/plan|\n"
              "j1/c complete|-|-|Originals/c.cr2\n"
              "j1/d failed|Earlier failure|-|\n"
              "j2/a pending|-|-|\n");
    // The hold lives on the originals rows alone; the job's own hold column stays NULL.
    EXPECT_EQ(db.value<std::int64_t>("SELECT originals_hold_error IS NULL FROM jobs WHERE id = 'j1'"), 1);
}

// The parts are the size divided by the part size, rounded up: 41 bytes in tens make 5. The answer
// is the lowest number from 1 that is not done, held to the last part when all are done, and 1
// when the size or part size gives no parts.
TEST(RefreshFrom, TheFirstMissingPart) {
    struct Case {
        std::uint64_t size;
        // Signed, so zero and negative values can come in; they must give part 1 and not reach a
        // division.
        std::int64_t part_size;
        std::vector<std::int64_t> done;
        std::int64_t from;
    };
    for (const auto& c : std::vector<Case>{
             {50, 10, {1, 2}, 3},      // parts 1 and 2 of 5
             {50, 10, {1, 3}, 2},      // the first gap, not the highest done part plus one
             {40, 10, {1, 2, 3, 4}, 4},  // all done: the last part
             {41, 10, {}, 1},
             {41, 10, {1, 2, 3, 4}, 5},  // a last part of one byte
             {7, 10, {1}, 1},           // one part, done
             {50, 0, {}, 1},            // no part size
             {0, 10, {}, 1},            // an empty file
             {50, -5, {2}, 1},
         }) {
        EXPECT_EQ(first_missing_part(c.size, c.part_size, c.done), c.from) << c.size << "/" << c.part_size;
    }
}

struct WithFake : Job {
    fakes::FolioFake fake;
    folio::Doded doded;
    const std::string parts_path = "/api/publish/galleries/g+1/originals/o-b/parts";

    // The defaults describe a file of five parts. An empty optional means that no list was
    // obtained, which differs from a list without parts.
    std::optional<std::vector<folio::UploadPart>> refresh_b(std::uint64_t size = 50, std::int64_t part_size = 10) {
        return refresh(*db.store, doded, fake.base(), "tok", job, "o-b", "b", size, part_size);
    }
};

TEST_F(WithFake, AsksFromTheFirstMissingPartAndTakesEitherAnswerForm) {
    // Parts 1 and 3 are done, so the first gap is 2 and the request must ask from there, even
    // though 3 is already stored.
    ASSERT_TRUE(db.store->record_original_part("j1", "b", 1, "\"e1\""));
    ASSERT_TRUE(db.store->record_original_part("j1", "b", 3, "\"e3\""));
    // The two queued answers serve the two calls in turn: first the list inside an object, then
    // the bare array. Both name part 4 before part 2, and the expected list keeps that order, so
    // the refresh doesn't sort.
    fake.reply("POST", parts_path, Reply::json(200, R"({"parts":[{"n":4,"url":"http://s/4"},{"n":2,"url":"http://s/2"}]})"));
    fake.reply("POST", parts_path, Reply::json(200, R"([{"n":4,"url":"http://s/4"},{"n":2,"url":"http://s/2"}])"));
    const std::vector<folio::UploadPart> expected = {{4, "http://s/4"}, {2, "http://s/2"}};
    EXPECT_EQ(refresh_b(), expected);
    EXPECT_EQ(refresh_b(), expected);
    auto sent = fake.requests("POST", parts_path);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].body, R"({"from":2})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");

    // Part 2 closes the gap: with 1, 2 and 3 done the next request starts from 4. The empty array
    // must come back as an empty list, not as a failure.
    ASSERT_TRUE(db.store->record_original_part("j1", "b", 2, "\"e2\""));
    fake.reply("POST", parts_path, Reply::json(200, R"([])"));
    EXPECT_EQ(refresh_b(), std::vector<folio::UploadPart>{});
    EXPECT_EQ(fake.requests("POST", parts_path).back().body, R"({"from":4})");
}

TEST_F(WithFake, FailuresGiveNoListAndRecordOnlyRefusals) {
    const std::string before = rows();
    // After each of these answers the caller gets no list and the row stays uploading, so a later
    // pass can resume it.
    for (const Reply& passing : {Reply::json(503, "{}"), Reply::json(401, "{}"),
                                 Reply::json(422, R"({"error":"checksum_mismatch"})")}) {
        fake.reply("POST", parts_path, passing);
        EXPECT_FALSE(refresh_b()) << passing.status;
        EXPECT_EQ(rows(), before);
    }

    // The page in the answer is relative; the row must store it joined to the service's base
    // address.
    fake.reply("POST", parts_path, Reply::json(403, R"({"message":"RAW needs Pro","upgradeUrl":"/studio/plan/pro"})"));
    EXPECT_FALSE(refresh_b());
    EXPECT_EQ(row("b"), "j1/b held|RAW needs Pro|" + fake.base() + "/studio/plan/pro|");
    EXPECT_EQ(row("a"), "j1/a pending|-|-|");  // only this original

    // Only the status is put back, so the row still has the old error and upgrade_url. The dash
    // expected below shows that recording a failure also clears the page left by the hold.
    db.exec("UPDATE originals SET status = 'uploading' WHERE key = 'b'");
    // The status is 200, but parts is a string and fits neither accepted form. That counts as a
    // refusal and fails the original.
    fake.reply("POST", parts_path, Reply::json(200, R"({"parts":"soon"})"));
    EXPECT_FALSE(refresh_b());
    EXPECT_EQ(row("b"), "j1/b failed|Unexpected VuskFolio response: data did not match any variant of untagged enum "
                        "Parts|-|");
}

TEST_F(WithFake, MovesAnArchivedOriginalOrLeavesItForTheNextPass) {
    const std::string move_path = "/api/publish/galleries/g+1/originals/o-c";
    // Without an original id there is nothing to address on the service, so no request may go out.
    move_original(*db.store, doded, fake.base(), "tok", job, "c", "Selects/c.cr2", std::nullopt);
    EXPECT_TRUE(fake.log().empty());

    // A passing failure leaves the row complete at its old path. As the stored path still differs
    // from the wanted one, the next pass can try the move again.
    fake.reply("PATCH", move_path, Reply::json(503, "{}"));
    move_original(*db.store, doded, fake.base(), "tok", job, "c", "Selects/c.cr2", std::string("o-c"));
    EXPECT_EQ(row("c"), "j1/c complete|-|-|Originals/c.cr2");

    fake.reply("PATCH", move_path, Reply::json(200, "{}"));
    move_original(*db.store, doded, fake.base(), "tok", job, "c", "Selects/c.cr2", std::string("o-c"));
    EXPECT_EQ(original("c").path, "Selects/c.cr2");
    auto moves = fake.requests("PATCH", move_path);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[1].body, R"({"path":"Selects/c.cr2"})");

    // A success status with a body that isn't JSON fails the row. Its path stays at the last move
    // that was confirmed, not the one just asked for.
    fake.reply("PATCH", move_path, Reply::text(200, "moved"));
    move_original(*db.store, doded, fake.base(), "tok", job, "c", "Others/c.cr2", std::string("o-c"));
    EXPECT_EQ(original("c").status, "failed");
    EXPECT_EQ(original("c").path, "Selects/c.cr2");
    // A search with rfind from position 0 tests for a prefix; the parser's own wording after it is
    // left open.
    EXPECT_EQ(row("c").rfind("j1/c failed|Unexpected VuskFolio response: ", 0), 0u);
}

}  // namespace
}  // namespace vedeve::originals
