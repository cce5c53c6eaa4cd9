// A signed-in gallery job with a video, through the test host over HTTP, with the gallery fake and
// the video-host fake in this process: the video reaches the host in 8 MiB chunks byte for byte,
// the gallery hears it complete, and a restarted host follows the processing video by itself.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "db/store.hpp"
#include "fakes/folio_fake.hpp"
#include "fakes/video_fake.hpp"
#include "jobs/gallery_account.hpp"
#include "pipeline/not_built.hpp"
#include "platform/remotes.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

namespace vedeve::jobs {
namespace {

namespace fs = std::filesystem;
using fakes::FolioFake;
using fakes::Reply;
using fakes::VideoFake;
using json::Json;

constexpr std::uint64_t kMiB = 1 << 20;

// Opens the store afresh on each call, so a polling caller sees what the host process has written
// since. A failed open or query returns its error text instead of stopping the test: a comparison
// with an expected status is then simply false, and the text shows up in the failure message.
template <class... Binds>
std::string text(const fs::path& store_file, const std::string& sql, const Binds&... binds) {
    auto store = db::Store::open(store_file.string());
    if (!store) return store.error().display();
    auto v = (*store)->lock()->query_value<std::string>(sql, binds...);
    return v ? *v : v.error().display();
}

// Both hosts are locals of the test body, so they are destroyed before the fakes and the directory
// held here. Each start() uses the same base directory, which is how a second host finds the first
// one's store.
struct VideoOverHttp : ::testing::Test {
    FolioFake gallery;
    VideoFake host;
    testkit::TempDir base;

    void SetUp() override {
        testing::script_account(gallery, R"({"user":{"name":"Ana","email":"ana@example.com","hasAvatar":false},)"
                                         R"("capabilities":["video_publish"],)"
                                         R"("plan":{"id":"pro","name":"Pro","raw":false,"video":true}})");
        gallery.set("video_host", host.base());
    }
    std::unique_ptr<testkit::TestHost> start() {
        // The address is handed over as a c_str() pointer, so this named string keeps it valid
        // until the constructor returns.
        const std::string video = host.base();
        return std::make_unique<testkit::TestHost>(
            testkit::TestHost::Env{{"VUSK_VEDEVE_SERVER", gallery.base().c_str()},
                                   {platform::info(platform::Remote::Video).variable, video.c_str()},
                                   {"VUSK_VEDEVE_TEST_TIME_SCALE", "100"}},
            base.path());
    }
};

TEST_F(VideoOverHttp, AJobsVideoIsPublishedInChunksAndARestartedHostFollowsItToReady) {
    auto app = start();
    ASSERT_TRUE(app->ready());
    auto signed_in = app->call("sign_in", Json{{"email", "ana@example.com"}, {"password", "pw"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.error;

    const fs::path card = app->dir() / "volumes/EOS_DIGITAL";
    // 20 MiB is not a multiple of 8 MiB, so the upload needs two full chunks and a shorter last
    // one.
    testkit::write_file(card / "DCIM/100CANON/MVI_0001.MP4", testkit::seeded_bytes(20 * kMiB, 20));
    const fs::path backup = app->dir() / "Backup";
    fs::create_directories(backup);
    Json request = {{"sourceLabel", "CARD"}, {"previewLongEdge", 2048}, {"previewQuality", 85}, {"pairMode", "jpeg"}};
    request["source"] = card.string();
    request["destinations"] = {backup.string()};
    request["jobName"] = "Wedding";
    request["gallery"] = {{"id", "g1"}, {"title", "Wedding"}};
    auto started = app->call("start_job", Json{{"request", request}});
    ASSERT_TRUE(started.ok) << started.error;
    const std::string id = started.value.get<std::string>();
    const auto store = app->store_file();
    // The predicate ignores its argument and polls the store. On a timeout the message shows the
    // status with the stored error; without COALESCE a NULL error would make the whole SQL
    // concatenation NULL.
    ASSERT_TRUE(app->wait_for(
        [&](const auto&) {
            return text(store, "SELECT video_status FROM files WHERE job_id = ?", id) == "processing";
        },
        std::chrono::seconds(120)))
        << text(store, "SELECT video_status || ' ' || COALESCE(video_error, '') FROM files WHERE job_id = ?", id);

    // The launch started the follower; it keeps asking while the service processes.
    ASSERT_TRUE(app->wait_for([&](const auto&) {
        return !gallery.requests("GET", "/api/publish/galleries/g1/videos/vid-1").empty();
    }));

    // The working copy, wherever the job's folder layout put it on the drive.
    fs::path copy;
    for (const auto& entry : fs::recursive_directory_iterator(backup))
        if (entry.path().filename() == "MVI_0001.MP4") copy = entry.path();
    // An empty path would leave the hash checks below with no file to read.
    ASSERT_FALSE(copy.empty());
    auto creates = gallery.requests("POST", "/api/publish/galleries/g1/videos");
    ASSERT_EQ(creates.size(), 1u);
    // The body is compared as exact text, so key order counts too. 20971520 is 20 * 1048576, and
    // the key ends in a hash that a separate tool takes from the backup copy.
    EXPECT_EQ(creates[0].body, R"({"bytes":20971520,"contentType":"video/mp4","filename":"MVI_0001.MP4",)"
                               R"("idempotencyKey":"vusk-vedeve:g1:unsorted:)" + testkit::tool_hash("xxhsum -H2", copy) + "\"}");
    std::vector<fakes::Request> posts, patches;
    for (const auto& r : host.log()) {
        if (r.method == "POST" && r.path == "/tusupload") posts.push_back(r);
        if (r.method == "PATCH") patches.push_back(r);
    }
    ASSERT_EQ(posts.size(), 1u);
    std::vector<std::string> names;
    for (const auto& h : posts[0].headers) names.push_back(h.first);
    const std::vector<std::string> order = {"Tus-Resumable", "AuthorizationSignature", "AuthorizationExpire", "VideoId",
                                            "LibraryId", "Upload-Length", "Upload-Metadata"};
    std::vector<std::string> seen;
    // Headers not listed in `order` are dropped before comparing, so extra ones do no harm, while
    // a missing, repeated or reordered one fails.
    for (const auto& n : names)
        if (std::find(order.begin(), order.end(), n) != order.end()) seen.push_back(n);
    EXPECT_EQ(seen, order);
    // Each pair is a key, a space and the Base64 of its value: "video/mp4" becomes dmlkZW8vbXA0.
    EXPECT_EQ(posts[0].header("Upload-Metadata"),
              "filetype " + util::base64("video/mp4") + ",title " + util::base64("MVI_0001.MP4"));
    std::vector<std::uint64_t> lengths;
    for (const auto& p : patches) lengths.push_back(p.body_length);
    // In request order: 8388608 + 8388608 + 4194304 = 20971520 bytes.
    EXPECT_EQ(lengths, (std::vector<std::uint64_t>{8 * kMiB, 8 * kMiB, 4 * kMiB}));
    ASSERT_EQ(host.uploads().size(), 1u);
    // The lengths alone would not reveal wrong or swapped bytes, so the received upload is hashed
    // against the copy on disk.
    EXPECT_EQ(host.uploads()[0].sha256, testkit::tool_hash("sha256sum", copy));
    EXPECT_EQ(gallery.requests("POST", "/api/publish/galleries/g1/videos/vid-1/complete").size(), 1u);
    // text() reads a string, hence the cast of the byte count.
    EXPECT_EQ(text(store, "SELECT CAST(video_sent AS TEXT) FROM files WHERE job_id = ?", id), std::to_string(20 * kMiB));

    auto snapshot = app->call("get_snapshot", Json{{"jobId", id}});
    ASSERT_TRUE(snapshot.ok) << snapshot.error;
    EXPECT_EQ(snapshot.value.dump().find(pipeline::kNotBuilt), std::string::npos);
    app->signal(SIGTERM);
    auto end = app->wait_end();
    EXPECT_EQ(end.err.find(pipeline::kNotBuilt), std::string::npos) << end.err;
    // The first host is gone before another opens the same data. The "ready" reply is scripted
    // only after that, so the first host cannot be the one that stored it.
    app.reset();

    // A new host over the same data follows the processing video without being asked.
    gallery.reply("GET", "/api/publish/galleries/g1/videos/vid-1",
                  Reply::json(200, R"({"video":{"id":"vid-1","status":"ready"}})"));
    // No sign_in or start_job call follows, so this host has to pick up the video from the data
    // under the shared directory.
    auto again = start();
    ASSERT_TRUE(again->ready());
    EXPECT_TRUE(again->wait_for(
        [&](const auto&) { return text(store, "SELECT video_status FROM files WHERE job_id = ?", id) == "ready"; }));
}

}  // namespace
}  // namespace vedeve::jobs
