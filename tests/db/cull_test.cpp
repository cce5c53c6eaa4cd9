/*
 * Checks how photo-culling data is stored and read back. Two tests run the encoders alone, floats
 * to blob bytes and faces to JSON text, while the rest go through a store in a temporary folder.
 * Those write with the store's setters, then plant odd values with raw SQL to see which ones the
 * readers repair, which they drop and which fail the query. File ids start at 0 in the order
 * add_job lists the files, and the SQL relies on that.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "db_test_support.hpp"

using namespace vedeve;

namespace {

// The photos take ids 0 to photos - 1 and the video comes last, so add_job(f, 4) puts it at id 4.
// Culling is on, yet the video has no cull stage, so the counts below cover the photos alone.
void add_job(testdb::Fixture& f, int photos) {
    db::NewJob j;
    j.id = "j";
    j.source = "/src";
    j.folder_name = "Trip";
    j.cull = true;
    std::vector<db::NewFile> files;
    for (int i = 0; i < photos; ++i) files.push_back({"p" + std::to_string(i) + ".jpg", {}, 1, media::Kind::Jpeg, {}, false});
    files.push_back({"v.mp4", {}, 1, media::Kind::Video, {}, false});
    ASSERT_TRUE(f.store->create_job(j, files));
}

}  // namespace

TEST(CullEncoding, EmbeddingBlobsAreLittleEndianSingles) {
    std::vector<float> values{1.0f, -2.5f};
    auto blob = db::encode_embedding(values);
    // 1.0f has the bits 0x3f800000 and -2.5f has 0xc0200000; with the low byte first they become
    // 00 00 80 3f and 00 00 20 c0.
    EXPECT_EQ(blob, (db::Blob{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
    blob.push_back(0xAA);
    blob.push_back(0xBB);  // 10 bytes: the last two fill no group
    EXPECT_EQ(db::decode_embedding(blob), values);
    EXPECT_TRUE(db::decode_embedding({}).empty());
}

TEST(CullEncoding, FacesWriteShortestTextsAndReadStrictly) {
    // The initializer order is box, area, sharp, blink, smile, while the JSON puts sharp last. As
    // floats, blink and smile need only the digits that bring the same float back, so 0.1f is
    // written as 0.1; the double sharp needs all 17 digits.
    cull_pick::FaceSignal face{{0.25, 0.5, 0.75, 1.0}, 0.1, 0.30000000000000004, 0.1f, 0.7f};
    EXPECT_EQ(cull_pick::write_faces({face}),
              R"([{"box":[0.25,0.5,0.75,1.0],"area":0.1,"blink":0.1,"smile":0.7,"sharp":0.30000000000000004}])");
    // JSON has no NaN or infinity, so both become null. Whole numbers keep a ".0" and negative
    // zero keeps its sign. Such a face can be written but not read again, since read_faces rejects
    // a null area.
    cull_pick::FaceSignal odd{{std::nan(""), 0, 0, 0}, std::numeric_limits<double>::infinity(), 2, 1e-7f, -0.0f};
    EXPECT_EQ(cull_pick::write_faces({odd}),
              R"([{"box":[null,0.0,0.0,0.0],"area":null,"blink":1e-07,"smile":-0.0,"sharp":2.0}])");
    EXPECT_EQ(cull_pick::write_faces({}), "[]");

    auto back = cull_pick::read_faces(cull_pick::write_faces({face, face}));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (std::vector<cull_pick::FaceSignal>{face, face}));
    // A face may also be a plain array of its values, and unknown keys are ignored. A short box, a
    // null, a missing key or a repeated key makes the whole read fail instead of dropping one
    // face.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"[]", true},
        {R"([[[1,2,3,4],0.5,0.1,0.2,3]])", true},
        {R"([{"box":[1,2,3,4],"area":1,"blink":0,"smile":0,"sharp":1,"extra":true}])", true},
        {R"([{"box":[1,2,3],"area":1,"blink":0,"smile":0,"sharp":1}])", false},
        {R"([{"box":[1,2,3,4],"area":null,"blink":0,"smile":0,"sharp":1}])", false},
        {R"([{"box":[1,2,3,4],"blink":0,"smile":0,"sharp":1}])", false},
        {R"([{"box":[1,2,3,4],"area":1,"area":1,"blink":0,"smile":0,"sharp":1}])", false},
        {"not json", false},
        {"{}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cull_pick::read_faces(c.text).has_value(), c.ok) << c.text;
}

TEST(StoreCull, SignalsAndJudgeColumnsRead) {
    testdb::Fixture f;
    add_job(f, 4);
    db::CullSignals s;
    s.captured_at = 1714558830;
    s.sharp = 12.5;
    s.peak = 40;
    s.embedding = std::vector<float>{0.5f, 0.25f};
    s.model = "dinov2";
    s.faces = std::vector<cull_pick::FaceSignal>{{{0.1, 0.2, 0.3, 0.4}, 0.02, 9.5, 0.1f, 0.9f}};
    s.camera = "Canon EOS R5";
    s.width = 8192;
    s.iso = 400;
    ASSERT_TRUE(f.store->set_cull_signals("j", 0, s));
    EXPECT_EQ(f.value<std::string>("select faces from cull_signals"),
              R"([{"box":[0.1,0.2,0.3,0.4],"area":0.02,"blink":0.1,"smile":0.9,"sharp":9.5}])");
    auto first = f.value<std::string>("select updated_at from cull_signals");
    // The second write for the same file replaces the row, so the count stays 1 and the camera,
    // now unset, becomes NULL instead of keeping its old text.
    s.camera.reset();
    s.sharp = 1;
    ASSERT_TRUE(f.store->set_cull_signals("j", 0, s));
    EXPECT_EQ(f.value("select count(*) from cull_signals"), 1);
    // quote() turns NULL into the text NULL; without it the whole || expression would be NULL.
    EXPECT_EQ(f.value<std::string>("select quote(camera)||sharp from cull_signals"), "NULL1.0");
    // A UTC time such as 2000-01-01T00:00:00Z has 20 characters; the length is checked because the
    // clock's value can't be known.
    EXPECT_EQ(first.size(), 20u);

    // File 1 gets a six-byte embedding, one float and two spare bytes, and faces that aren't JSON.
    // The keep scores lie on both sides of the range: 15 must read as 10 and -3 as 0. Spaces after
    // an issue list are accepted, but other text after it empties the list.
    f.exec("INSERT INTO cull_signals (job_id, file_id, captured_at, sharp, peak, embedding, faces, updated_at) "
           "VALUES ('j', 1, 5, 1, 2, x'0000803f0000', 'not json', 'now');"
           "UPDATE files SET judge_moment = 'ceremony', judge_model = 'gemma', judge_keep = 15, "
           "  judge_issues = '[\"blur\"]  ', judge_people = 3 WHERE id = 0;"
           "UPDATE files SET judge_moment = 'x', judge_model = 'gemma', judge_keep = -3, judge_issues = '[\"a\"] b', "
           "  judge_status = 'done' WHERE id = 1;"
           "UPDATE files SET judge_moment = 'x', judge_keep = 5 WHERE id = 2;"
           "UPDATE files SET kind = 'weird', cull_override = 'pick', cull_place = 'selects', rotate = 2 WHERE id = 3");
    auto rows = *f.store->cull_files("j");
    ASSERT_EQ(rows.size(), 4u);  // the video is "n/a"
    ASSERT_TRUE(rows[0].signals);
    EXPECT_EQ(rows[0].signals->embedding, (std::vector<float>{0.5f, 0.25f}));
    ASSERT_TRUE(rows[0].signals->faces);
    EXPECT_EQ(rows[0].signals->faces->size(), 1u);
    EXPECT_EQ(rows[0].signals->width, 8192u);
    EXPECT_EQ(rows[0].signals->camera, std::nullopt);
    ASSERT_TRUE(rows[0].judge);
    EXPECT_EQ(rows[0].judge->keep, 10);
    EXPECT_EQ(rows[0].judge->issues, std::vector<std::string>{"blur"});
    // The update of file 0 leaves judge_status alone, and its judgement reads as failed; file 1
    // was set to done.
    EXPECT_EQ(rows[0].judge->status, "failed");
    EXPECT_EQ(rows[0].judge->people, 3);

    ASSERT_TRUE(rows[1].signals);
    EXPECT_EQ(rows[1].signals->embedding, std::vector<float>{1.0f});
    // Bad faces cost only the faces: the embedding and peak of the same row are still read.
    EXPECT_EQ(rows[1].signals->faces, std::nullopt);
    EXPECT_EQ(rows[1].signals->peak, 2);
    EXPECT_EQ(rows[1].judge->keep, 0);
    EXPECT_TRUE(rows[1].judge->issues.empty());
    EXPECT_EQ(rows[1].judge->status, "done");

    EXPECT_FALSE(rows[2].signals);
    EXPECT_FALSE(rows[2].judge);  // a moment without a model
    // An unknown kind reads as no kind, and the row stays in the list.
    EXPECT_EQ(rows[3].kind, std::nullopt);
    EXPECT_EQ(rows[3].cull_override, "pick");
    EXPECT_EQ(rows[3].cull_place, "selects");
    EXPECT_EQ(rows[3].rotate, 2);

    // A rotate of 300 is not repaired like the values above: one such row makes the query for the
    // whole job fail.
    f.exec("UPDATE files SET rotate = 300 WHERE id = 3");
    EXPECT_TRUE(f.store->cull_files("j").error().is_db());
}

TEST(StoreCull, WaitingQueriesAndStatusTimes) {
    testdb::Fixture f;
    add_job(f, 3);
    // Gives both times as one text, so "NULLNULL" means neither is set.
    auto times = [&] { return f.value<std::string>("select quote(cull_started_at)||quote(cull_scored_at) from jobs"); };
    EXPECT_EQ(*f.store->cull_pending("j"), 3);
    // Neither waiting_model nor pending counts as a start, so both times stay empty.
    ASSERT_TRUE(f.store->set_cull_status("j", 0, "waiting_model", std::nullopt));
    ASSERT_TRUE(f.store->set_cull_status("j", 1, "pending", std::nullopt));
    EXPECT_EQ(times(), "NULLNULL");
    // The first finished file sets the start time. File 2 is still pending, so the scored time
    // must stay NULL.
    ASSERT_TRUE(f.store->set_cull_status("j", 1, "done", std::nullopt));
    EXPECT_NE(times().substr(0, 4), "NULL");
    EXPECT_EQ(times().substr(times().size() - 4), "NULL");
    // A marker in place of the real time shows whether later status changes overwrite the start.
    f.exec("UPDATE jobs SET cull_started_at = 'first'");
    ASSERT_TRUE(f.store->set_cull_status("j", 0, "done", std::nullopt));
    // A failed file counts as finished too, so this last one brings the pending count to 0 and
    // sets the scored time.
    ASSERT_TRUE(f.store->set_cull_status("j", 2, "failed", std::string("decode failed")));
    EXPECT_EQ(*f.store->cull_pending("j"), 0);
    auto scored = f.value<std::string>("select cull_scored_at from jobs");
    EXPECT_EQ(f.value<std::string>("select cull_started_at from jobs"), "first");
    f.exec("UPDATE jobs SET cull_scored_at = 'scored'");
    ASSERT_TRUE(f.store->set_cull_status("j", 1, "done", std::nullopt));
    EXPECT_EQ(times(), "'first''scored'");
    EXPECT_EQ(scored.size(), 20u);
    EXPECT_EQ(f.value<std::string>("select cull_error from files where id = 2"), "decode failed");

    // Waiting: "waiting_model", or "done" without a stored face list.
    f.exec("INSERT INTO cull_signals (job_id, file_id, captured_at, sharp, peak, faces, updated_at) VALUES "
           "('j', 0, 1, 1, 1, NULL, 'now'), ('j', 1, 1, 1, 1, '[]', 'now')");
    // File 0 is done but its faces are NULL, so it waits. File 1 has '[]', a stored list that
    // happens to be empty, and file 2 failed; neither waits.
    auto waiting = *f.store->files_waiting_cull("j");
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].id, 0);
    EXPECT_EQ(*f.store->jobs_waiting_cull(), std::vector<std::string>{"j"});
    f.exec("UPDATE cull_signals SET faces = '[]'");
    EXPECT_TRUE(f.store->jobs_waiting_cull()->empty());
}

TEST(StoreCull, AnalysisAndPlace) {
    testdb::Fixture f;
    add_job(f, 2);
    // A file not yet analysed reads as a default Analysis, not as an error; an unknown id, such as
    // 9 below, is an error.
    EXPECT_EQ(*f.store->analysis("j", 0), face::Analysis{});
    ASSERT_TRUE(f.store->set_analysis("j", 0, face::Analysis{3, face::Eyes{1, true}}));
    EXPECT_EQ(*f.store->analysis("j", 0), (face::Analysis{3, face::Eyes{1, true}}));
    // Saving without eyes must clear both columns, or the earlier result would remain beside the
    // new face count.
    ASSERT_TRUE(f.store->set_analysis("j", 0, face::Analysis{2, std::nullopt}));
    EXPECT_EQ(f.value<std::string>("select quote(eyes_closed_count)||quote(eyes_closed_main) from files where id = 0"),
              "NULLNULL");
    // With the count set but eyes_closed_main still NULL, the pair is incomplete and reads as no
    // eyes.
    f.exec("UPDATE files SET eyes_closed_count = 2 WHERE id = 1");
    EXPECT_EQ(f.store->analysis("j", 1)->eyes, std::nullopt);
    EXPECT_FALSE(f.store->analysis("j", 9));

    ASSERT_TRUE(f.store->set_cull_place("j", 1, std::string("selects")));
    EXPECT_EQ(f.store->files("j")->at(1).cull_place, "selects");
    ASSERT_TRUE(f.store->set_cull_place("j", 1, std::nullopt));
    EXPECT_EQ(f.store->files("j")->at(1).cull_place, std::nullopt);
}
