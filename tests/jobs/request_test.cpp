#include <gtest/gtest.h>

#include <string>

#include "jobs/request.hpp"

namespace vedeve::jobs {
namespace {

// The least request: the six required keys. `extra` is spliced in before the closing brace.
std::string request_text(const std::string& extra = "") {
    return R"({"source":"/media/u/CARD","sourceLabel":"CARD","destinations":["/backup/a","/backup/b"],)"
           R"("previewLongEdge":2048,"previewQuality":85,"pairMode":"jpeg")" +
           extra + "}";
}

Result<StartJob, json::Error> decode(const std::string& text) { return json::decode_text<StartJob>(text); }

TEST(StartJobDecode, DefaultsOfTheOptionalKeys) {
    auto r = decode(request_text());
    ASSERT_TRUE(r) << r.error();
    const StartJob& j = *r;
    EXPECT_EQ(j.source, "/media/u/CARD");
    EXPECT_EQ(j.source_label, "CARD");
    EXPECT_EQ(j.destinations, (std::vector<std::string>{"/backup/a", "/backup/b"}));
    EXPECT_TRUE(j.destination_roles.empty());
    EXPECT_FALSE(j.gallery);
    EXPECT_EQ(j.preview_long_edge, 2048u);
    EXPECT_EQ(j.preview_quality, 85);
    EXPECT_EQ(j.pair_mode, "jpeg");
    EXPECT_FALSE(j.split_folders);
    EXPECT_FALSE(j.review);
    EXPECT_EQ(j.filters, filter::Filters{});
    EXPECT_EQ(j.job_number, "");
    EXPECT_EQ(j.job_name, "");
    EXPECT_FALSE(j.card_subfolders);
    EXPECT_FALSE(j.queue);
    EXPECT_FALSE(j.cull);
    EXPECT_EQ(j.originals_mode(), db::OriginalsMode::Off);
    EXPECT_FALSE(j.rename);
    EXPECT_FALSE(j.select_first);
}

TEST(StartJobDecode, EveryKeyGiven) {
    auto r = decode(request_text(
        R"(,"destinationRoles":["selects"],"gallery":{"id":"g1","title":"Smith","collectionId":"c9"},)"
        R"("splitFolders":{"raw":"RAW","jpeg":"JPG"},"review":true,"filters":{"fileTypes":"raw"},)"
        R"("jobNumber":"2024-017","jobName":"Smith","cardSubfolders":{"number":3,"name":"Ceremony"},)"
        R"("queue":true,"cull":true,"originals":"split","selectFirst":true,"unknown":[1,{"x":null}],)"
        R"("rename":{"parts":[{"kind":"original"}],"name":"","start":1})"));
    ASSERT_TRUE(r) << r.error();
    const StartJob& j = *r;
    EXPECT_EQ(j.destination_roles, std::vector<std::string>{"selects"});
    EXPECT_EQ(j.gallery, (TargetGallery{"g1", "Smith", "c9"}));
    EXPECT_EQ(j.split_folders, (SplitFolders{"RAW", "JPG"}));
    EXPECT_TRUE(j.review);
    EXPECT_EQ(j.filters.file_types, filter::FileTypes::Raw);
    EXPECT_EQ(j.job_number, "2024-017");
    EXPECT_EQ(j.card_subfolders, (CardSubfolders{3u, "Ceremony"}));
    EXPECT_TRUE(j.queue && j.cull && j.select_first);
    EXPECT_EQ(j.originals_mode(), db::OriginalsMode::Split);
}

TEST(StartJobDecode, NullAndMissingMeanTheSameForNullableRecords) {
    auto r = decode(request_text(R"(,"gallery":null,"splitFolders":null,"cardSubfolders":null,"rename":null)"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->gallery || r->split_folders || r->card_subfolders || r->rename);

    auto g = decode(request_text(R"(,"gallery":{"id":"g","title":"T"},"cardSubfolders":{})"));
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ(g->gallery->collection_id, std::nullopt);
    EXPECT_EQ(g->card_subfolders, CardSubfolders{});
}

TEST(StartJobDecode, OriginalsAndPairModeTextsDecodeAsGiven) {
    auto r = decode(request_text(R"(,"originals":"Full")"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->originals_mode(), db::OriginalsMode::Off);
    auto p = json::decode_text<StartJob>(R"({"source":"/s","sourceLabel":"s","destinations":[],)"
                                         R"("previewLongEdge":512,"previewQuality":30,"pairMode":"JPEG"})");
    ASSERT_TRUE(p) << p.error();  // refused later by the checks, not here
    EXPECT_EQ(p->pair_mode, "JPEG");
    EXPECT_EQ(p->preview_quality, 30);
}

TEST(StartJobDecode, Failures) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"sourceLabel":"CARD","destinations":[],"previewLongEdge":2048,"previewQuality":85,"pairMode":"jpeg"})",
         "missing field `source`"},
        {R"({"source":"/s","sourceLabel":"CARD","destinations":[],"previewLongEdge":2048,"previewQuality":85})",
         "missing field `pairMode`"},
        {request_text(R"(,"jobName":"a","jobName":"b")"), "duplicate field `jobName`"},
        {request_text(R"(,"jobName":null)"), "invalid type: null, expected a string"},
        {request_text(R"(,"queue":null)"), "invalid type: null, expected a boolean"},
        {R"({"source":"/s","sourceLabel":"s","destinations":[],"previewLongEdge":2048,"previewQuality":300,"pairMode":"raw"})",
         "invalid value: integer `300`, expected u8"},
        {R"({"source":"/s","sourceLabel":"s","destinations":[],"previewLongEdge":-1,"previewQuality":80,"pairMode":"raw"})",
         "invalid value: integer `-1`, expected u32"},
        {R"({"source":"/s","sourceLabel":"s","destinations":[],"previewLongEdge":20.5,"previewQuality":80,"pairMode":"raw"})",
         "invalid type: floating point `20.5`, expected u32"},
        {request_text(R"(,"gallery":{"id":"g"})"), "missing field `title`"},
        {request_text(R"(,"splitFolders":{"raw":"RAW"})"), "missing field `jpeg`"},
        {request_text(R"(,"cardSubfolders":{"number":-3})"), "invalid value: integer `-3`, expected u32"},
        {"[]", "invalid type: sequence, expected struct StartJob"},
    };
    for (const auto& c : cases) {
        auto r = decode(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace vedeve::jobs
