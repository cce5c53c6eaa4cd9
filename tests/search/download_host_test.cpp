// "search_download_model" through the test host, as the interface calls it: the five generated
// model files at their catalogue sizes served by the model hub fake on the hub's own paths over
// TLS (its CA handed over per run), with their pointers; with the test catalogue naming their
// digests, or with the build's own (none), when the hub's published ones are read; an http hub,
// or the hub at the closed port.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "fakes/model_host.hpp"
#include "models/catalogue.hpp"
#include "models/digests.hpp"
#include "support/media.hpp"
#include "support/search_models.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;
using namespace std::chrono_literals;
using fakes::ModelStep;

namespace {

constexpr std::uint64_t kTotal = 315807148;
const std::string kRepo = "onnx-community/embeddinggemma-2-ONNX";
const std::string kRevision = "daa72c51243991dfcaf9f9137d2c573d8f7790c0";
const std::string kHubPath = "/" + kRepo + "/resolve/" + kRevision + "/";

const std::vector<std::string>& names() {
    static const std::vector<std::string> all = {"onnx/model_q4.onnx", "onnx/model_q4.onnx_data",
                                                 "onnx/vision_encoder_q4.onnx", "onnx/vision_encoder_q4.onnx_data",
                                                 "tokenizer.json"};
    return all;
}

// The hub fake serving the generated files (scripted per file name) and their pointers, and a test
// host pointed at it. `digests` false keeps the build's own digests.
struct Hub {
    fakes::ModelHost hub;
    testkit::TempDir tmp;
    std::unique_ptr<testkit::TestHost> host;

    explicit Hub(std::map<std::string, std::vector<ModelStep>> scripts = {}, bool digests = true,
                 const std::function<void(const fs::path& model)>& before_start = {}) {
        for (const auto& name : names())
            hub.serve_hub(kRepo, kRevision, name, testkit::read_file(testkit::search_models() / "model" / name),
                          scripts[name]);
        // The generated entry names the digests; without "urls" the files keep the hub's paths.
        auto entry = testkit::search_models_json("catalogue.json");
        for (auto& f : entry.at(models::SEARCH_MODEL.id)) f.erase("urls");
        testkit::write_file(tmp / "catalogue.json", entry.dump());
        const std::string catalogue = (tmp / "catalogue.json").string();
        const std::string ca = hub.ca_file().string();
        const std::string base = hub.base();
        testkit::TestHost::Env env{{"VUSK_VEDEVE_MODELS_URL", base.c_str()}, {"VUSK_VEDEVE_TEST_CA_FILE", ca.c_str()}};
        if (digests) env["VUSK_VEDEVE_TEST_CATALOGUE"] = catalogue.c_str();
        if (before_start) before_start(model_dir(tmp / "host"));
        host = std::make_unique<testkit::TestHost>(env, tmp / "host");
    }
    static fs::path model_dir(const fs::path& base) {
        return testkit::TestHost::data_dir(base) / "models" / "embeddinggemma-2-q4";
    }
    fs::path model() const { return model_dir(tmp / "host"); }
    std::vector<fakes::Request> requests(const std::string& name) const { return hub.requests(kHubPath + name); }
    std::vector<fakes::Request> pointer_requests(const std::string& name) const {
        return hub.requests(fakes::ModelHost::raw_path(kRepo, kRevision, name));
    }
    std::size_t all_requests() const {
        std::size_t n = 0;
        for (const auto& name : names()) n += requests(name).size();
        return n;
    }
    // The "search-status" events from event `from` on, as "downloading d", "ready", "failed: …"
    // for the model and "index scanning" and the like when the index state changed.
    std::vector<std::string> states(std::size_t from = 0) const { return states_of(host->events(), from); }
    // The same over events a wait hands its test (which must not ask the host for them again).
    static std::vector<std::string> states_of(const std::vector<testkit::HostEvent>& events, std::size_t from = 0) {
        std::vector<std::string> out;
        std::string last_index;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].name != "search-status") continue;
            const auto& model = events[i].payload.at("model");
            const auto& index = events[i].payload.at("index");
            const std::string index_state = "index " + index.at("state").get<std::string>();
            if (i < from) {
                last_index = index_state;
                continue;
            }
            if (index_state != last_index && !last_index.empty()) {
                out.push_back(index_state);
            } else {
                std::string s = model.at("state").get<std::string>();
                if (s == "downloading") {
                    EXPECT_EQ(model.at("total"), kTotal);
                    s += " " + std::to_string(model.at("done").get<std::uint64_t>());
                }
                if (s == "failed") s += ": " + model.at("message").get<std::string>();
                out.push_back(s);
            }
            last_index = index_state;
        }
        return out;
    }
    bool finished_with(const std::string& last) const {
        return host->wait_for(
            [&](const auto& events) {
                auto s = states_of(events);
                return std::find(s.begin(), s.end(), last) != s.end();
            },
            std::chrono::minutes(10));
    }
    // The indexer runs at idle priority, so a busy machine may hold it back for a long time.
    void wait_index_idle() const {
        host->wait_for(
            [&](const auto& events) {
                auto s = states_of(events);
                return !s.empty() && s.back() == "index idle";
            },
            std::chrono::minutes(10));
    }
    // The state of the model in "search_status".
    json::Json model_state() const { return host->call("search_status").value.at("model"); }
    std::string download() const {
        auto answer = host->call("search_download_model");
        if (!answer.ok) return answer.error;
        EXPECT_TRUE(answer.value.is_null()) << answer.value.dump();
        return "null";
    }
};

std::uint64_t size_of(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

}  // namespace

TEST(SearchDownloadHost, FetchesTheWholeModelThenChecksAnInstalledOneWithoutARequest) {
    Hub w;
    ASSERT_TRUE(w.host->ready());
    EXPECT_EQ(w.model_state().at("state"), "notInstalled");
    EXPECT_EQ(w.download(), "null");
    ASSERT_TRUE(w.finished_with("index scanning"));

    auto states = w.states();
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states.front(), "downloading 0");
    const auto ready = std::find(states.begin(), states.end(), "ready");
    ASSERT_NE(ready, states.end());
    EXPECT_EQ(*(ready - 1), "downloading " + std::to_string(kTotal));
    EXPECT_EQ(*(ready + 1), "index scanning");
    std::uint64_t last = 0;
    for (auto it = states.begin(); it != ready; ++it) {
        const std::uint64_t done = std::stoull(it->substr(12));
        EXPECT_GE(done, last);
        last = done;
    }
    EXPECT_GT(ready - states.begin(), 3);  // it grew in steps
    for (const auto& name : names()) {
        EXPECT_EQ(size_of(w.model() / name), size_of(testkit::search_models() / "model" / name)) << name;
        EXPECT_FALSE(fs::exists(w.model() / (name + ".part"))) << name;
        ASSERT_EQ(w.requests(name).size(), 1u) << name;
        EXPECT_FALSE(w.requests(name)[0].header("range")) << name;
    }
    const std::string notice = testkit::read_file(w.model() / "NOTICE.txt");
    EXPECT_NE(notice.find("EmbeddingGemma"), std::string::npos);
    EXPECT_NE(notice.find("daa72c51243991dfcaf9f9137d2c573d8f7790c0"), std::string::npos);
    EXPECT_NE(notice.find("Apache License 2.0"), std::string::npos);
    w.wait_index_idle();

    // Installed: every file is hashed, nothing is requested, the notice is written again and the
    // indexer starts.
    fs::remove(w.model() / "NOTICE.txt");
    std::size_t before = w.host->events().size();
    EXPECT_EQ(w.download(), "null");
    ASSERT_TRUE(w.host->wait_for(
        [&](const auto& events) {
            auto s = Hub::states_of(events, before);
            return s.size() >= 3 && s[2] == "index scanning";
        },
        std::chrono::minutes(10)));
    auto again = w.states(before);
    EXPECT_EQ(again[0], "downloading " + std::to_string(kTotal));
    EXPECT_EQ(again[1], "ready");
    EXPECT_EQ(w.all_requests(), 5u);
    EXPECT_TRUE(fs::exists(w.model() / "NOTICE.txt"));
    w.wait_index_idle();

    // Wrong bytes at the right size: only that file is deleted and fetched again.
    const fs::path small = w.model() / "onnx/model_q4.onnx";
    std::string damaged = testkit::read_file(small);
    damaged[damaged.size() / 2] ^= 0x5a;
    testkit::write_file(small, damaged);
    EXPECT_EQ(w.download(), "null");
    EXPECT_EQ(w.requests("onnx/model_q4.onnx").size(), 2u);
    EXPECT_EQ(w.all_requests(), 6u);
    EXPECT_EQ(testkit::read_file(small), testkit::read_file(testkit::search_models() / "model/onnx/model_q4.onnx"));
}

TEST(SearchDownloadHost, ACancelInsideTheLargeFileKeepsItsPartAndTheNextCallResumesIt) {
    Hub w({{"onnx/model_q4.onnx_data", {ModelStep::stall_after(3'000'000)}}});
    ASSERT_TRUE(w.host->ready());
    // A cancel while nothing runs does not stop the next download.
    ASSERT_TRUE(w.host->call("search_cancel").ok);
    auto first = std::async(std::launch::async, [&] { return w.download(); });
    const fs::path part = w.model() / "onnx/model_q4.onnx_data.part";
    ASSERT_TRUE(w.host->wait_for([&](const auto&) { return size_of(part) >= 3'000'000; }));
    EXPECT_EQ(w.download(), "The search model is already downloading");
    ASSERT_TRUE(w.host->call("search_cancel").ok);
    ASSERT_EQ(first.wait_for(120s), std::future_status::ready);
    EXPECT_EQ(first.get(), "Download cancelled");
    EXPECT_EQ(size_of(part), 3'000'000u);
    EXPECT_EQ(w.model_state(), (json::Json{{"state", "failed"}, {"message", "Download cancelled"}}));
    EXPECT_TRUE(fs::exists(w.model() / "onnx/model_q4.onnx"));

    EXPECT_EQ(w.download(), "null");
    const auto requests = w.requests("onnx/model_q4.onnx_data");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("range").value_or("none"), "bytes=3000000-");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(size_of(w.model() / "onnx/model_q4.onnx_data"), 174028800u);
    EXPECT_EQ(w.model_state().at("state"), "ready");
}

TEST(SearchDownloadHost, WithoutDigestsInTheBuildThePublishedOnesAreReadAndAFolderIsIndexed) {
    Hub w({}, false);
    ASSERT_TRUE(w.host->ready());
    EXPECT_EQ(w.download(), "null");
    for (const auto& name : names()) {
        EXPECT_EQ(w.pointer_requests(name).size(), 1u) << name;
        EXPECT_EQ(w.requests(name).size(), 1u) << name;
        EXPECT_EQ(size_of(w.model() / name), size_of(testkit::search_models() / "model" / name)) << name;
    }
    EXPECT_EQ(w.model_state().at("state"), "ready");
    const auto kept = models::read_kept_digests(testkit::read_file(w.model() / models::kKeptDigestsFile));
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), 5u);
    EXPECT_EQ((*kept)[4].name, "tokenizer.json");
    EXPECT_EQ((*kept)[4].sha256, testkit::tool_hash("sha256sum", testkit::search_models() / "model/tokenizer.json"));
    w.wait_index_idle();

    // The model embeds the photos of an added folder.
    const fs::path photos = fs::canonical(w.tmp.path()) / "photos";
    fs::create_directories(photos);
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"})
        fs::copy_file(testkit::generated_media("make_embed_media.sh") / "red.jpg", photos / name);
    auto added = w.host->call("search_add_folder", json::Json{{"path", photos.string()}});
    ASSERT_TRUE(added.ok) << added.error;
    // The indexer runs at idle priority, so a busy machine may hold it back for a long time.
    json::Json folder;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
        folder = w.host->call("search_status").value.at("folders").at(0);
        if (folder.at("indexed") == 2) break;
    }
    EXPECT_EQ(folder.at("photos"), 2) << folder.dump();
    EXPECT_EQ(folder.at("indexed"), 2) << folder.dump();
    EXPECT_EQ(folder.at("failed"), 0) << folder.dump();
}

TEST(SearchDownloadHost, AModelWhosePublishedDigestCantBeReadIsNotDownloaded) {
    // The last file's pointer names another size: not one file is fetched.
    Hub w({}, false);
    const std::string tokenizer = testkit::read_file(testkit::search_models() / "model/tokenizer.json");
    w.hub.service().set_default("GET", fakes::ModelHost::raw_path(kRepo, kRevision, "tokenizer.json"),
                                fakes::Reply::text(200, fakes::ModelHost::pointer_of(tokenizer + "x")));
    ASSERT_TRUE(w.host->ready());
    const std::string refusal = "Couldn't read the published checksum of tokenizer.json: the published size of "
                                "tokenizer.json differs from the catalogue";
    EXPECT_EQ(w.download(), refusal);
    EXPECT_EQ(w.model_state(), (json::Json{{"state", "failed"}, {"message", refusal}}));
    EXPECT_EQ(w.all_requests(), 0u);
    EXPECT_FALSE(fs::exists(w.model() / "onnx"));
    EXPECT_FALSE(fs::exists(w.model() / models::kKeptDigestsFile));

    // Asked again once the hub answers rightly, it downloads.
    w.hub.service().set_default("GET", fakes::ModelHost::raw_path(kRepo, kRevision, "tokenizer.json"),
                                fakes::Reply::text(200, fakes::ModelHost::pointer_of(tokenizer)));
    EXPECT_EQ(w.download(), "null");
    EXPECT_EQ(w.all_requests(), 5u);
    EXPECT_EQ(w.model_state().at("state"), "ready");
}

TEST(SearchDownloadHost, AHubThatIsNotHttpsOrNotThereCannotBeReached) {
    {
        // The test host's default: every remote at a closed local port.
        testkit::TestHost host;
        ASSERT_TRUE(host.ready());
        auto answer = host.call("search_download_model");
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.error.rfind("Couldn't read the published checksum of onnx/model_q4.onnx: ", 0), 0u)
            << answer.error;
    }
    {
        fakes::ModelHost hub;
        const std::string plain = "http://127.0.0.1:" + std::to_string(hub.service().port());
        testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_MODELS_URL", plain.c_str()}});
        ASSERT_TRUE(host.ready());
        auto answer = host.call("search_download_model");
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.error.rfind("Couldn't read the published checksum of onnx/model_q4.onnx: ", 0), 0u)
            << answer.error;
        EXPECT_TRUE(hub.service().log().empty());
    }
}
