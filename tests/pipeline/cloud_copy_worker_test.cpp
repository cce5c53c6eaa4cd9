// The cloud copy worker over a real job store and a drive fake on loopback: where each file lands,
// which folders are asked for, what each copy records, the limit of four uploads, a stop, and the
// per-file failures (no connection, an unusable path, a card that read differently).
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cloud/connections.hpp"
#include "cloud/drive_world.hpp"
#include "cloud/upload.hpp"
#include "db/store.hpp"
#include "job_fixture.hpp"
#include "pipeline/cloud_copy_worker.hpp"
#include "pipeline/paths.hpp"
#include "util/hash.hpp"

namespace vedeve::pipeline {
namespace {

using cloud::Provider;
using cloud::testing::DriveWorld;
using fakes::Reply;
using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

// Never reports a stop and returns from each sleep at once, so a test can compare long back-offs
// exactly.
struct RecordingPace final : cloud::Pace {
    std::vector<Duration> sleeps;
    bool checkpoint() override { return true; }
    void sleep(Duration d) override { sleeps.push_back(d); }
};

// A job with one cloud destination at the top folder of `provider`'s drive fake.
struct CloudJob {
    // With `connected` false the job has no remote for its provider, though its destination still
    // names that drive.
    explicit CloudJob(Provider provider = Provider::Box, bool connected = true) : w(provider) {
        cloud::CloudTarget target{provider, cloud::root_folder(provider), "Backups"};
        f.destinations.push_back(target.text());
        f.job.card_number = 2;
        // Kept for the life of the CloudJob, so the folders one run resolves are still known to
        // the next.
        job_cloud = std::make_shared<cloud::connections::JobCloud>();
        if (connected) job_cloud->remotes[provider] = w.remote;
    }
    void create() { f.create(); }
    // Built anew from the store for each run, so a copy state or job changed by the test is picked
    // up. The 1 ms base keeps retries short.
    PassContext pass() {
        auto env = f.env();
        env->cloud = job_cloud;
        env->retry_base = 1ms;
        PassContext p;
        p.env = env;
        p.control = control;
        p.job = std::make_shared<const db::JobRow>(*f.store->job(f.job.id));
        p.destinations = std::make_shared<const std::vector<std::string>>(f.destinations);
        auto rows = f.store->files(f.job.id);
        auto files = std::make_shared<std::map<FileId, db::FileRow>>();
        for (auto& r : *rows) (*files)[r.id] = r;
        p.files = files;
        return p;
    }
    Result<void> run() {
        auto p = pass();
        return cloud_copy_worker(p, 0, *cloud::CloudTarget::parse(f.destinations[0]), Feeds{});
    }
    // Status and error joined by a bar: "verified|" means verified with no error. An error of the
    // query itself comes back as text and so fails the comparison.
    std::string copy(std::int64_t id) const {
        auto v = f.store->lock()->query_value<std::string>(
            "SELECT status || '|' || COALESCE(error, '') FROM copies WHERE job_id = ?1 AND file_id = ?2 AND dest_idx = 0",
            f.job.id, id);
        return v ? *v : v.error().display();
    }
    // Folder-creation requests of the fake.
    std::size_t folder_requests() const {
        std::size_t n = 0;
        for (const auto& r : w.fake.drive_requests())
            n += r.method == "POST" &&
                 (r.path == "/2.0/folders" || r.path == "/2/files/create_folder_v2" || r.path == "/drive/v3/files");
        return n;
    }
    // Requests that find or create the folder `name` (Drive searches before it creates).
    std::size_t folder_requests(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& r : w.fake.drive_requests()) {
            const bool create =
                r.method == "POST" &&
                (r.path == "/2.0/folders" || r.path == "/2/files/create_folder_v2" || r.path == "/drive/v3/files");
            const bool search = r.method == "GET" && r.path == "/drive/v3/files";
            // The closing quote ties the match to the end of a JSON value: "Shoot" is found in
            // "/Shoot" but not in "/Shoot/Card 2". In Drive's search the name stands between
            // encoded apostrophes, %27.
            n += (create && r.body.find(name + "\"") != std::string::npos) ||
                 (search && r.target.find("%27" + name + "%27") != std::string::npos);
        }
        return n;
    }

    DriveWorld w;
    testing::JobFixture f{0};
    std::shared_ptr<cloud::connections::JobCloud> job_cloud;
    std::shared_ptr<Control> control = std::make_shared<Control>(1);
};

// Runs the same job against each provider, because they make folders in different ways. The third
// file adds a nested folder, a space and a letter outside ASCII to the path.
TEST(CloudCopyWorker, FilesLandBelowTheJobAndCardFoldersAndFoldersAreAskedForOncePerJob) {
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive}) {
        SCOPED_TRACE(std::string(p.display_name()));
        CloudJob c(p);
        c.f.add("DCIM/IMG_0001.JPG", "one");
        c.f.add("DCIM/IMG_0002.JPG", "two");
        c.f.add("DCIM/sub/IMG 0003 \u00e9.JPG", "three");
        c.create();
        ASSERT_TRUE(c.run());
        for (int id = 0; id < 3; ++id) EXPECT_EQ(c.copy(id), "verified|") << id;
        auto& drive = c.w.fake.state();
        auto shoot = drive.find(cloud::root_folder(p), "Shoot");
        ASSERT_TRUE(shoot);
        // Taken from the stored job with the function the pipeline offers for it, so the test
        // doesn't fix the card folder's spelling.
        const auto card_name = card_folder_of(*c.f.store->job(c.f.job.id));
        ASSERT_TRUE(card_name);
        auto card = drive.find(shoot->id, *card_name);
        ASSERT_TRUE(card) << "the card folder below the job folder";
        auto dcim = drive.find(card->id, "DCIM");
        ASSERT_TRUE(dcim);
        auto first = drive.find(dcim->id, "IMG_0001.JPG");
        ASSERT_TRUE(first && first->bytes);
        EXPECT_EQ(*first->bytes, "one");
        auto sub = drive.find(dcim->id, "sub");
        ASSERT_TRUE(sub);
        ASSERT_TRUE(drive.find(sub->id, "IMG 0003 \u00e9.JPG"));
        std::size_t folders = 0;
        for (const auto& item : drive.items) folders += item.folder;
        // Three uploads needed the same new folders at once; a drive that allows equal names side by
        // side (Google Drive) still gets each of them once.
        EXPECT_EQ(folders, 4u) << "Shoot, the card folder, DCIM and sub, each made once";
        EXPECT_EQ(c.f.store->source_hash(c.f.job.id, 0).value(), util::xxh3_128_hex("one"));
        // The bytes of "one", "two" and "three": 11 in all, counted for destination 0.
        EXPECT_EQ(c.control->copied(0), 3u + 3u + 5u);

        // Folders this job resolved are not asked for again.
        const std::size_t asked = c.folder_requests("Shoot");
        // Without at least one request the comparison after the second run would prove nothing.
        ASSERT_GE(asked, 1u);
        // Back to pending, so the second run has a file to upload and needs its folders again.
        ASSERT_TRUE(c.f.store->set_copy(c.f.job.id, 0, 0, "pending", std::nullopt));
        ASSERT_TRUE(c.run());
        EXPECT_EQ(c.copy(0), "verified|");
        EXPECT_EQ(c.folder_requests("Shoot"), asked);

        // A new job (a new folder cache) asks for them again.
        c.job_cloud->folders.lock()->clear();
        // Another id and card number make this a separate job, while the job folder is still
        // called Shoot and is already on the drive.
        c.f.job.id = "1123456789abcdef0123456789abcdef";
        c.f.job.card_number = 3;
        c.create();
        ASSERT_TRUE(c.run());
        EXPECT_EQ(c.copy(0), "verified|");
        EXPECT_GT(c.folder_requests("Shoot"), asked);
    }
}

// A missing connection isn't an error of the worker: it returns normally and records the failure
// on each file, so each can be retried.
TEST(CloudCopyWorker, WithoutAConnectedDriveEveryFileFailsNamingTheProviderTwice) {
    CloudJob c(Provider::Dropbox, false);
    c.f.add("A.JPG", "a");
    c.f.add("B.JPG", "b");
    c.create();
    ASSERT_TRUE(c.run());
    for (int id = 0; id < 2; ++id)
        EXPECT_EQ(c.copy(id), "failed|Dropbox isn't connected. Connect Dropbox in Settings \u2192 Connections, then retry.");
}

TEST(CloudCopyWorker, AnUnusableOrUnreadableFileFailsAloneAndTheOthersGoOn) {
    CloudJob c;
    c.f.add("A.JPG", "a");
    c.f.add("B.JPG", "b");
    c.f.add("C.JPG", "c");
    // A destination path that climbs out of the card folder is refused for this file alone.
    c.f.files[0].dest_rel = "../A.JPG";
    c.create();
    // Deleted only after create(), so the job still lists the file and the read fails during the
    // copy.
    std::filesystem::remove(c.f.source / "C.JPG");
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.copy(0), "failed|This file's path can't be used in the cloud");
    EXPECT_EQ(c.copy(1), "verified|");
    EXPECT_EQ(c.copy(2), "failed|Couldn't read the original: No such file or directory");
}

TEST(CloudCopyWorker, ACardThatReadDifferentlyFailsTheCopy) {
    CloudJob c;
    c.f.add("IMG_0001.JPG", "now");
    c.create();
    // Stands for an earlier read of the card. The worker's own hash of "now" can't match it, and
    // the message quotes the first 8 digits of the earlier hash.
    ASSERT_TRUE(c.f.store->record_source_hash(c.f.job.id, 0, util::xxh3_128_hex("before")));
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.copy(0), "failed|Card returned different data than an earlier read (" +
                             util::xxh3_128_hex("before").substr(0, 8) + "\u2026) \u2014 the card may be failing");
}

TEST(CloudCopyWorker, AtMostFourUploadsRunAndAFifthStartsWhenOneEnds) {
    CloudJob c;
    for (int i = 0; i < 5; ++i) c.f.add("F" + std::to_string(i) + ".JPG", "x" + std::to_string(i));
    c.create();
    // Each upload is held for 300 ms, so four overlap and the fifth can start only when one ends:
    // at least 300 + 300 = 600 ms in all.
    c.w.fake.state().upload_hold_ms = 300;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.run());
    for (int id = 0; id < 5; ++id) EXPECT_EQ(c.copy(id), "verified|");
    EXPECT_EQ(c.w.fake.state().most_uploads, 4);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 600ms) << "the fifth waited for a place";
}

TEST(CloudCopyWorker, AStopLeavesTheCopiesInFlightPendingAndStartsNoMore) {
    CloudJob c;
    for (int i = 0; i < 6; ++i) c.f.add("F" + std::to_string(i) + ".JPG", "x");
    c.create();
    // Far more busy answers than six files can use up before the stop, so no upload gets through.
    for (int i = 0; i < 200; ++i) c.w.fake.service().push("POST", "/api/2.0/files/content", Reply::text(503, "busy"));
    auto p = c.pass();
    // The environment is copied and swapped for this pass only, which replaces the fixture's 1 ms
    // base.
    p.env = [&] {
        auto env = std::make_shared<Env>(*p.env);
        env->retry_base = 30s;  // a long back-off that only the stop cuts short
        return env;
    }();
    auto target = *cloud::CloudTarget::parse(c.f.destinations[0]);
    auto running = std::async(std::launch::async, [&] { return cloud_copy_worker(p, 0, target, Feeds{}); });
    // Waits for requests to reach the drive first, so that the stop hits uploads under way and not
    // a worker that hasn't begun.
    c.w.fake.service().wait_log(8, 10s);
    c.control->stop();
    // 5 s is well below the 30 s back-off, so the worker can be done in time only if the stop
    // wakes it.
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(running.get());
    // A stop counts as neither success nor failure: the copies stay pending and a later run can
    // take them up.
    for (int id = 0; id < 6; ++id) EXPECT_EQ(c.copy(id), "pending|") << id;
}

TEST(CloudCopyWorker, AFolderStepFollowsAServerWaitOnlyUpToTwoMinutes) {
    CloudJob c;
    auto& service = c.w.fake.service();
    // The server asks for a wait of 2^64 - 1 seconds, the largest 64-bit value, so the cap must
    // hold without overflow.
    service.push("POST", "/2.0/folders", Reply(429, "", "", {{"Retry-After", "18446744073709551615"}}));
    for (int i = 0; i < 5; ++i) service.push("POST", "/2.0/folders", Reply::text(503, "busy"));
    RecordingPace pace;
    auto folder = resolve_cloud_folder(*c.job_cloud, *c.w.remote, Provider::Box, pace, "0", {"Shoot", "Card 2"}, 2s);
    ASSERT_TRUE(folder) << folder.error();
    ASSERT_TRUE(*folder);
    // The first wait is the server's, cut to 120 s. It still counts as a step, so the back-off
    // from the 2 s base goes on at 4, 8 and 16; the next, 32, is cut to 30.
    EXPECT_EQ(pace.sleeps, (std::vector<Duration>{120s, 4s, 8s, 16s, 30s, 30s}));
    auto shoot = c.w.fake.state().find("0", "Shoot");
    ASSERT_TRUE(shoot);
    EXPECT_EQ(c.w.fake.state().find(shoot->id, "Card 2")->id, **folder);
    // Six refused requests, then one each for Shoot and Card 2.
    EXPECT_EQ(c.folder_requests(), 8u);

    // Cached now: asked again, nothing reaches the drive.
    auto again = resolve_cloud_folder(*c.job_cloud, *c.w.remote, Provider::Box, pace, "0", {"Shoot", "Card 2"}, 2s);
    EXPECT_EQ(again.value(), *folder);
    EXPECT_EQ(c.folder_requests(), 8u);
}

// A refusal isn't retried away: the file fails with a readable text for the quota reason, while
// the run itself succeeds.
TEST(CloudCopyWorker, AFolderRefusalFailsTheFileWithTheDrivesText) {
    CloudJob c(Provider::GoogleDrive);
    c.f.add("A.JPG", "a");
    c.create();
    // Drive looks for a folder with GET before it creates one, so the first POST here is the
    // creation of the job folder, before any upload.
    c.w.fake.service().push(
        "POST", "/drive/v3/files",
        Reply::json(403, R"({"error":{"code":403,"message":"The user's Drive storage quota has been exceeded.",)"
                         R"("errors":[{"reason":"storageQuotaExceeded"}]}})"));
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.copy(0), "failed|Your Google Drive is full");
}

}  // namespace
}  // namespace vedeve::pipeline
