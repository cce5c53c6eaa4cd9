// A culling job of the generated shoot through the test host, as the interface starts it: the
// tiny similarity model is downloaded from the model hub fake on its pinned paths (trusted through
// the test CA) and checked against the digest the hub publishes in its pointer, as a build without
// digests does; every photo is analysed while the job copies it, the interface hears of it through
// "cull-progress", and the scored job is sorted into its selects. The store is read with the
// sqlite3 tool.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cull/cull_media.hpp"
#include "fakes/model_host.hpp"
#include "support/testhost.hpp"

using namespace vedeve;
using namespace vedeve::culltest;
using json::Json;
using namespace std::chrono_literals;

namespace {

std::string sql(const testkit::TestHost& host, const std::string& query) {
    return testkit::run_capture("sqlite3 '" + host.store_file().string() + "' \"" + query + "\"");
}

// Polls "model_status" until the row at `index` is in `state`; that row's state.
Json model_state(const testkit::TestHost& host, std::size_t index, const std::string& state) {
    Json last;
    for (int i = 0; i < 600; ++i) {
        auto rows = host.call("model_status");
        if (rows.ok && rows.value.is_array() && rows.value.size() > index) {
            last = rows.value[index]["state"];
            if (last["state"] == state) break;
        }
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

}  // namespace

TEST(CullOverHttp, EveryPhotoOfTheShootIsAnalysedWithTheDownloadedModelAndSorted) {
    const auto media = cull_media();
    fakes::ModelHost models;
    const std::string dino = testkit::read_file(onnx_models() / "dino.onnx");
    models.serve_hub("onnx-community/dinov2-small", "8b1f705a3a7f6f062f6bdd21986c1583d3ef105d", "onnx/model.onnx", dino);
    // The tiny model's size and nothing else: no digest, the catalogue's own sources (the mirror
    // at its closed port, then the hub). The judge model is never served: its pointer is missing.
    const Json catalogue{{"dinov2-small@8b1f705a", Json::array({Json{{"size", dino.size()}}})}};
    testkit::TempDir tmp;
    testkit::write_file(tmp / "catalogue.json", catalogue.dump());
    const std::string catalogue_file = (tmp / "catalogue.json").string(), ca = models.ca_file().string(),
                      hub = models.base();
    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_CATALOGUE", catalogue_file.c_str()},
                                                  {"VUSK_VEDEVE_MODELS_URL", hub.c_str()},
                                                  {"VUSK_VEDEVE_TEST_CA_FILE", ca.c_str()},
                                                  {"VUSK_VEDEVE_TEST_TIME_SCALE", "20"}});
    ASSERT_TRUE(host.ready());
    ASSERT_EQ(model_state(host, 0, "ready")["state"], "ready");
    EXPECT_EQ(models.requests("/onnx-community/dinov2-small/raw/8b1f705a3a7f6f062f6bdd21986c1583d3ef105d/onnx/model.onnx")
                  .size(),
              1u);
    const auto gemma = model_state(host, 1, "failed");
    EXPECT_EQ(gemma["state"], "failed");
    EXPECT_EQ(gemma.value("message", ""), "Couldn't read the published checksum of gemma-4-e4b-it-q4_0.gguf: "
                                          "the model hub answered HTTP 404");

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

    // Scored: every photo has its signals and the judge, which can't run, is not waited for.
    auto view = host.call("cull_view", Json{{"jobId", id}});
    ASSERT_TRUE(view.ok) << view.error;
    EXPECT_EQ(view.value["counts"]["scored"], photos);
    EXPECT_EQ(view.value["counts"]["pending"], 0);
    EXPECT_FALSE(view.value["counts"]["scoredAt"].is_null());
    EXPECT_FALSE(view.value["counts"]["doneAt"].is_null());
    EXPECT_EQ(view.value["counts"]["judgeOnGpu"], false);

    // Sorted: each copy is filed under the job's "Selects" or "Others" on the drive.
    auto sorted = host.call("sort_cull", Json{{"jobId", id}});
    ASSERT_TRUE(sorted.ok) << sorted.error;
    EXPECT_EQ(sorted.value["state"], "sorted");
    std::size_t selects = 0, others = 0;
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
        if (!entry.is_regular_file() || entry.path().extension() == ".xmp") continue;
        const std::string path = entry.path().string();
        if (path.find("/Selects/") != std::string::npos) ++selects;
        else if (path.find("/Others/") != std::string::npos) ++others;
    }
    EXPECT_GT(selects, 0u);
    EXPECT_EQ(selects + others, photos);
}
