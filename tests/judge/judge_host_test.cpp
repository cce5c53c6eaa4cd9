// The judge worker in the test host: a culled job written before start (analysed photos without
// verdicts, copies verified, JPEGs on the working drive), Gemma ready from the test catalogue and
// the fake model server in VUSK_VEDEVE_TEST_LLAMA_DIR. The fake must receive one request per judge
// target, the store must hold the verdicts and the cull times, and the interface must hear of it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/store.hpp"
#include "judge/judge_test_support.hpp"
#include "models/catalogue.hpp"
#include "pipeline/paths.hpp"
#include "support/cull_rows.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "util/sha256.hpp"

using namespace vedeve;
using namespace vedeve::judgetest;
using namespace std::chrono_literals;

namespace {

std::string sql(const fs::path& db, const std::string& query) {
    return testkit::run_capture("sqlite3 '" + db.string() + "' \"" + query + "\"");
}

}  // namespace

TEST(JudgeOverHttp, TheWorkerJudgesEveryTargetOfACulledJob) {
    testkit::TempDir base;
    const fs::path data = testkit::TestHost::data_dir(base.path()), drive = base / "SSD";
    fs::create_directories(data);

    // The job: three photos far apart in time and look, so each is its own keeper and target.
    testkit::CullJob job("judged");
    job.destinations({drive.string()});
    for (int i = 0; i < 3; ++i)
        job.photo("DCIM/IMG_" + std::to_string(i) + ".JPG").at(1000 + 100 * i).facing(60.0 * i).kind(media::Kind::Jpeg);
    {
        auto store = db::Store::open((data / "vedeve.db").string()).value();
        job.write(*store);
        ASSERT_TRUE(store->lock()->execute_batch(
            "UPDATE jobs SET status = 'complete'; UPDATE copies SET status = 'verified';"));
        const auto row = store->job("judged").value();
        for (int i = 0; i < 3; ++i) {
            const std::string rel = "DCIM/IMG_" + std::to_string(i) + ".JPG";
            write_photo(pipeline::placed_path(drive.string(), row, rel, media::Kind::Jpeg, std::nullopt).value(),
                        static_cast<std::uint32_t>(60 + i), 40);
        }
    }

    // Gemma's two files, as the test catalogue describes them.
    const fs::path gemma = data / "models" / models::GEMMA.id;
    fs::create_directories(gemma);
    testkit::write_file(gemma / "gemma-4-e4b-it-q4_0.gguf", "model");
    testkit::write_file(gemma / "mmproj-gemma-4-e4b-it-bf16.gguf", "projector");
    auto entry = [](const std::string& content) {
        return Json{{"sha256", util::sha256_hex(content)}, {"urls", Json::array()}, {"size", content.size()}};
    };
    Json search = Json::array();
    for (int i = 0; i < 5; ++i) search.push_back(Json{{"sha256", util::sha256_hex("s")}, {"urls", Json::array()}});
    const Json catalogue{{"dinov2-small@8b1f705a", Json::array({entry("d")})},
                         {models::GEMMA.id, Json::array({entry("model"), entry("projector")})},
                         {"embeddinggemma-2-q4@daa72c5", search}};
    testkit::write_file(base / "catalogue.json", catalogue.dump());

    // The fake model server, answering every photo after a short while.
    const fs::path llama_dir = base / "llama", requests = base / "requests.jsonl";
    fs::create_directories(llama_dir);
    fs::copy_file(fs::path(VEDEVE_BINARY_DIR) / "tests" / "fake-llama-server", llama_dir / "llama-server");
    const Json script{{"settings",
                       {{"llama",
                         {{"requests", requests.string()},
                          {"chat_default", says(R"({"moment":"first dance","keep":9,"people":2})",
                                                Json{{"delay_ms", 50}})}}}}}};
    testkit::write_file(base / "script.json", script.dump());

    const std::string catalogue_file = (base / "catalogue.json").string(), llama_folder = llama_dir.string(),
                      script_file = (base / "script.json").string();
    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_CATALOGUE", catalogue_file.c_str()},
                                                  {"VUSK_VEDEVE_TEST_LLAMA_DIR", llama_folder.c_str()},
                                                  {"VUSK_VEDEVE_TEST_TIME_SCALE", "100"},
                                                  {"FAKE_LLAMA_SCRIPT", script_file.c_str()}},
                           base.path());
    ASSERT_TRUE(host.ready());

    const fs::path db = host.store_file();
    bool done = false;
    for (int i = 0; i < 600 && !done; ++i) {
        done = sql(db, "SELECT cull_done_at IS NOT NULL FROM jobs WHERE id = 'judged'") == "1\n";
        if (!done) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(done) << "the job's cull was never marked done";

    const auto sent = read_requests(requests);
    ASSERT_EQ(sent.size(), 3u);
    std::vector<int> widths;
    for (const auto& r : sent) widths.push_back(sent_size(r).first);
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<int>{60, 61, 62}));

    EXPECT_EQ(sql(db, "SELECT judge_moment, judge_keep, judge_people, judge_issues, judge_model, judge_status, "
                      "COUNT(*) FROM files WHERE job_id = 'judged' GROUP BY 1, 2, 3, 4, 5, 6"),
              "first dance|9|2|[]|" + std::string(models::GEMMA.id) + "|done|3\n");
    EXPECT_EQ(sql(db, "SELECT cull_scored_at IS NOT NULL FROM jobs WHERE id = 'judged'"), "1\n");
    EXPECT_TRUE(host.wait_for([](const auto& events) {
        for (const auto& e : events)
            if (e.name == "cull-progress" && e.payload == Json{{"jobId", "judged"}}) return true;
        return false;
    })) << "no cull-progress for the job";
}
