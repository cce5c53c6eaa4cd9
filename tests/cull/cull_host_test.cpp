// A culling job of the generated shoot through the test host, as the interface starts it: the
// tiny similarity model is downloaded from the model-host fake (test catalogue, trusted through
// the test CA), every photo is analysed while the job copies it, and the interface hears of it
// through "cull-progress". The store is read with the sqlite3 tool.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cull/cull_media.hpp"
#include "fakes/model_host.hpp"
#include "support/testhost.hpp"
#include "util/sha256.hpp"

using namespace vedeve;
using namespace vedeve::culltest;
using json::Json;
using namespace std::chrono_literals;

namespace {

std::string sql(const testkit::TestHost& host, const std::string& query) {
    return testkit::run_capture("sqlite3 '" + host.store_file().string() + "' \"" + query + "\"");
}

bool dino_ready(const testkit::TestHost& host) {
    for (int i = 0; i < 600; ++i) {
        auto rows = host.call("model_status");
        if (rows.ok && rows.value.is_array() && !rows.value.empty() &&
            rows.value[0]["state"]["state"] == "ready")
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace

TEST(CullOverHttp, EveryPhotoOfTheShootIsAnalysedWithTheDownloadedModel) {
    const auto media = cull_media();
    fakes::ModelHost models;
    const std::string dino = testkit::read_file(onnx_models() / "dino.onnx");
    models.serve("/dino", dino);
    auto entry = [](const std::string& content, std::vector<std::string> urls) {
        return Json{{"sha256", util::sha256_hex(content)}, {"urls", urls}, {"size", content.size()}};
    };
    Json search = Json::array();
    for (int i = 0; i < 5; ++i) search.push_back(Json{{"sha256", util::sha256_hex("s")}, {"urls", Json::array()}});
    const Json catalogue{
        {"dinov2-small@8b1f705a", Json::array({entry(dino, {models.url("/dino")})})},
        // The judge model is never served: it stays unavailable.
        {"gemma-4-e4b-it@a69f018d", Json::array({entry("g", {}), entry("p", {})})},
        {"embeddinggemma-2-q4@daa72c5", search},
    };
    testkit::TempDir tmp;
    testkit::write_file(tmp / "catalogue.json", catalogue.dump());
    const std::string catalogue_file = (tmp / "catalogue.json").string(), ca = models.ca_file().string();
    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_CATALOGUE", catalogue_file.c_str()},
                                                  {"VUSK_VEDEVE_TEST_CA_FILE", ca.c_str()},
                                                  {"VUSK_VEDEVE_TEST_TIME_SCALE", "20"}});
    ASSERT_TRUE(host.ready());
    ASSERT_TRUE(dino_ready(host));

    const fs::path card = host.dir() / "volumes" / "SHOOT", drive = host.dir() / "SSD";
    fs::create_directories(drive);
    fs::create_directories(card);
    fs::copy(media / "shoot", card / "DCIM", fs::copy_options::recursive);
    Json request = {{"sourceLabel", "SHOOT"}, {"previewLongEdge", 2048}, {"previewQuality", 85}, {"pairMode", "jpeg"},
                    {"source", card.string()}, {"destinations", {drive.string()}}, {"cull", true}};
    auto started = host.call("start_job", Json{{"request", request}});
    ASSERT_TRUE(started.ok) << started.error;
    const std::string id = started.value.get<std::string>();

    ASSERT_TRUE(host.wait_for([&](const auto& events) {
        for (const auto& e : events)
            if (e.name == "job-progress" && e.payload.value("jobId", "") == id && !e.payload.value("running", true))
                return true;
        return false;
    })) << "the job did not end";
    const std::size_t photos = 9;
    EXPECT_EQ(sql(host, "SELECT COUNT(*) FROM files WHERE job_id = '" + id + "'"), std::to_string(photos) + "\n");
    EXPECT_EQ(sql(host, "SELECT cull_status, COUNT(*), COALESCE(cull_error, '') FROM files GROUP BY 1, 3"),
              "done|" + std::to_string(photos) + "|\n");
    EXPECT_EQ(sql(host, "SELECT COUNT(*), MIN(length(embedding)), MAX(length(embedding)), MIN(model), MAX(model) "
                        "FROM cull_signals WHERE job_id = '" + id + "'"),
              std::to_string(photos) + "|1536|1536|dinov2-small@8b1f705a|dinov2-small@8b1f705a\n");
    const fs::path thumbs = host.dir() / "cache" / "com.vuskfolio.vedeve" / "previews" / id / "cull";
    for (std::size_t file = 0; file < photos; ++file)
        EXPECT_TRUE(fs::is_regular_file(thumbs / (std::to_string(file) + ".jpg"))) << file;

    EXPECT_TRUE(host.wait_for([&](const auto& events) {
        for (const auto& e : events)
            if (e.name == "cull-progress" && e.payload == Json{{"jobId", id}}) return true;
        return false;
    })) << "no cull-progress for the job";
}
