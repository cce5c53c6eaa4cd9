// "model_status" and the download tasks in the test host, as the interface would see them: with
// every remote address at the closed port (the build's empty digests then can't be read from the
// hub), and with a test catalogue on the model-host fake.
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/model_host.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "util/sha256.hpp"

using namespace vedeve;
using namespace std::chrono_literals;

namespace {

// Polls "model_status" until `done` holds for its rows or `limit` passes; the last rows.
json::Json poll_status(const testkit::TestHost& host, const std::function<bool(const json::Json&)>& done,
                       std::chrono::seconds limit = 30s) {
    // The first poll happens whatever `limit` is. When time runs out, the last rows come back
    // without a failure, so callers must test their condition again on the result.
    json::Json rows;
    auto until = std::chrono::steady_clock::now() + limit;
    do {
        auto answer = host.call("model_status");
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        // A failed call is recorded and the polling goes on.
        EXPECT_TRUE(answer.ok) << answer.error;
        rows = answer.value;
        if (done(rows)) break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return rows;
}

// Requires exactly two rows, one for each model. Without the size check, an empty array would pass
// the loop and count as being in any state.
bool all_in(const json::Json& rows, const std::string& state) {
    if (!rows.is_array() || rows.size() != 2) return false;
    for (const auto& row : rows)
        if (row["state"]["state"] != state) return false;
    return true;
}

}  // namespace

TEST(ModelStatusHost, AnswersBothModelsAndReportsASourceThatCannotBeReached) {
    testkit::TestHost host;
    ASSERT_TRUE(host.ready());
    auto first = host.call("model_status");
    ASSERT_TRUE(first.ok) << first.error;
    // Stops the test here if the count is wrong, as the next lines index both rows.
    ASSERT_EQ(first.value.size(), 2u);
    EXPECT_EQ(first.value[0]["id"], "dinov2-small@8b1f705a");
    EXPECT_EQ(first.value[1]["id"], "gemma-4-e4b-it@a69f018d");

    // The build holds no digest and the hub is at the closed loopback address, which is not
    // https: no published digest can be read, so nothing is downloaded.
    auto rows = poll_status(host, [](const json::Json& r) { return all_in(r, "failed"); });
    // The poll also returns on a time-out, so the state is asserted here. The dump shows which row
    // was still elsewhere.
    ASSERT_TRUE(all_in(rows, "failed")) << rows.dump();
    // The first file of each model, in the order of the rows, so index i below serves both lists.
    const std::vector<std::string> first_files = {"model.onnx", "gemma-4-e4b-it-q4_0.gguf"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string message = rows[i]["state"]["message"];
        const std::string prefix = "Couldn't read the published checksum of " + first_files[i] + ": ";
        // `rfind` with position 0 can only match at the start, so this is a "starts with" test.
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        // The text must go on after the prefix: a message without a reason would have equal length
        // and fail.
        EXPECT_GT(message.size(), prefix.size()) << message;
    }
    // The iterator throws if this folder doesn't exist, so the host must have created it.
    // Subfolders are allowed, but any file below it, even a partial download, fails the test.
    auto models = testkit::TestHost::data_dir(host.dir()) / "models";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(models))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
}

TEST(ModelStatusHost, DownloadsTheTestCatalogueFromTheModelHost) {
    fakes::ModelHost models;
    // The three contents differ in length and bytes (4004, 3004 and 2000), so a file stored under
    // the wrong name would fail the comparisons below.
    std::string dino = std::string(4000, 'd') + "onnx";
    std::string gemma = std::string(3000, 'g') + "gguf";
    std::string mmproj = std::string(2000, 'p');
    // The one scripted step cuts the first answer after 1000 bytes. The catalogue lists this
    // address twice, which gives the download a second source to continue from.
    models.serve("/dino", dino, {fakes::ModelStep::drop_after(1000)});
    models.serve("/gemma", gemma);
    models.serve("/mmproj", mmproj);
    // Builds one file entry with the digest of the real content. `size` is left out completely
    // when `sized` is false, rather than written as zero.
    auto entry = [](const std::string& content, std::vector<std::string> urls, bool sized) {
        json::Json f{{"sha256", util::sha256_hex(content)}, {"urls", urls}};
        if (sized) f["size"] = content.size();
        return f;
    };
    // These five entries have a well-formed digest but no URL and no size. The model isn't among
    // the two rows that `all_in` accepts.
    json::Json search = json::Json::array();
    for (int i = 0; i < 5; ++i) search.push_back(entry("s", {}, false));
    json::Json catalogue{
        {"dinov2-small@8b1f705a", json::Json::array({entry(dino, {models.url("/dino"), models.url("/dino")}, true)})},
        {"gemma-4-e4b-it@a69f018d",
         json::Json::array({entry(gemma, {models.url("/gemma")}, true), entry(mmproj, {models.url("/mmproj")}, true)})},
        {"embeddinggemma-2-q4@daa72c5", search},
    };
    // Declared before the host, so it is destroyed after it and the catalogue file exists for the
    // host's whole life.
    testkit::TempDir tmp;
    testkit::write_file(tmp / "catalogue.json", catalogue.dump());
    // The environment takes bare `c_str()` pointers, so the path strings need names of their own.
    // A temporary would be gone before the host is started.
    std::string catalogue_file = (tmp / "catalogue.json").string();
    std::string ca = models.ca_file().string();
    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_CATALOGUE", catalogue_file.c_str()},
                            {"VUSK_VEDEVE_TEST_CA_FILE", ca.c_str()}});
    ASSERT_TRUE(host.ready());
    auto rows = poll_status(host, [](const json::Json& r) { return all_in(r, "ready"); });
    ASSERT_TRUE(all_in(rows, "ready")) << rows.dump();
    auto folder = testkit::TestHost::data_dir(host.dir()) / "models";
    // The whole content must match although it arrived in two pieces: a restart that appended from
    // byte 0 would give 5004 bytes instead of 4004.
    EXPECT_EQ(testkit::read_file(folder / "dinov2-small@8b1f705a" / "model.onnx"), dino);
    EXPECT_EQ(testkit::read_file(folder / "gemma-4-e4b-it@a69f018d" / "mmproj-gemma-4-e4b-it-bf16.gguf"), mmproj);
    auto dino_requests = models.requests("/dino");
    // One request for the cut answer and one for the rest. The count is asserted before the second
    // entry is indexed.
    ASSERT_EQ(dino_requests.size(), 2u);
    // Bytes 0 to 999 had arrived, so the second request starts at offset 1000. A missing header
    // reads as "none" and fails with a clear message.
    EXPECT_EQ(dino_requests[1].header("range").value_or("none"), "bytes=1000-");
}

TEST(ModelStatusHost, RefusesToStartWithABadTestCatalogue) {
    testkit::TempDir tmp;
    // The digest "x" has one character where 64 are needed, so the catalogue is refused when it is
    // read.
    testkit::write_file(tmp / "catalogue.json", R"({"dinov2-small@8b1f705a": [{"sha256": "x", "urls": []}]})");
    std::string file = (tmp / "catalogue.json").string();
    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_CATALOGUE", file.c_str()}});
    // The host must end by itself here: no signal is sent before `wait_end`, which supplies the
    // exit code and the error output.
    EXPECT_FALSE(host.ready());
    auto end = host.wait_end();
    EXPECT_NE(end.code, 0);
    // The error output must name both the variable at issue and the rule that was broken.
    EXPECT_NE(end.err.find("VUSK_VEDEVE_TEST_CATALOGUE"), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("the digest must be 64 lower-case hex digits"), std::string::npos) << end.err;
}
