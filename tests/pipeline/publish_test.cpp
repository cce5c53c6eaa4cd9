// Preview uploads of a running job against the gallery fake, with a real job store and real
// files: the request the service receives for each file, and what each answer of the service
// does to the upload, the offline flag and the worker.
#include "pipeline/publish.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "fakes/folio_fake.hpp"
#include "pipeline/job_fixture.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/runner.hpp"
#include "pipeline/snapshot.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FolioFake;
using fakes::Reply;
using testing::JobFixture;

// Serves both to script the fake's answers and as the start of the request target that is
// expected.
constexpr const char* kPublishPath = "/api/lightroom/publish";

// What a command-line tool prints first for `file`: the oracle of a hash.
std::string tool_hash(const std::string& tool, const fs::path& file) {
    const std::string command = tool + " '" + file.string() + "'";
    FILE* out = ::popen(command.c_str(), "r");
    // This text can't equal a hash, so the comparison that uses it fails and shows the reason.
    if (!out) return "popen failed";
    char buf[256] = {};
    // One line is enough, as the hash comes first; a tool that prints nothing gives an empty
    // string.
    std::string text = std::fgets(buf, sizeof buf, out) ? buf : "";
    ::pclose(out);
    // The hash ends at the first space. Without a space, find gives npos and the whole text is
    // kept.
    return text.substr(0, text.find(' '));
}

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms) {
    // The steady clock keeps the limit right when the system time is changed during a test.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last look after the limit, for a condition that came true during the final sleep.
    return done();
}

// Lets a test compare with "ok" and print the error's own text when the run failed.
std::string error_of(const Result<void>& r) { return r ? "ok" : r.error().display(); }

// The value of one query pair of a raw target, as sent.
std::map<std::string, std::string> pairs_of(const std::string& query) {
    // Values stay encoded, so a lookup has to encode what it compares with. When a name occurs
    // twice, the later value wins.
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    // With "a=1&b" the first pair ends at 3 and the next starts at 4; after "b" start is 6, past
    // the size of 5, and the loop ends. An empty query runs once and stores one empty name.
    while (start <= query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        auto pair = query.substr(start, end - start);
        auto eq = pair.find('=');
        // Without "=" eq is npos, so the whole pair becomes the name and its value is empty.
        out[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        start = end + 1;
    }
    return out;
}

// A gallery job whose photos are verified on their drive (their source hashes recorded by the
// copy) and whose previews are rendered at their place, so that a run queues them straight for
// upload to the fake.
struct PublishWorld {
    FolioFake fake;
    // One destination, so each copy checked below has index 0.
    JobFixture f{1};

    // The slash in "g/1" shows whether the id is encoded: it must arrive as "g%2F1".
    PublishWorld() { f.job.gallery = std::make_pair(std::string("g/1"), std::string("Wedding")); }

    // Points the fixture's environment at the fake. `retry_base` is the first wait after a
    // temporary failure: short where a test wants the retry, an hour where a wait must not end by
    // itself.
    std::shared_ptr<Env> env(util::Clock::duration retry_base = 20ms) {
        auto e = f.env();
        e->server = fake.base();
        e->token = "tok-1";
        e->http = std::make_shared<const http::Client>();
        e->retry_base = retry_base;
        return e;
    }
    // Creates the job, verifies its copies in a run that publishes nowhere, then writes each
    // photo's preview.
    void prepare() {
        f.create();
        auto quiet = f.env();  // no gallery address: neither uploads nor reports reach the fake
        ASSERT_TRUE(run_job(quiet, f.control(), f.job.id));
        auto files = f.store->files(f.job.id);
        ASSERT_TRUE(files);
        for (const auto& file : *files) {
            // "n/a" marks a file that isn't uploaded, so it needs no preview.
            if (file.upload_status == "n/a") continue;
            ASSERT_EQ(f.copy_status(file.id, 0), "verified") << file.rel_path;
            const auto preview = preview_file(f.dir / "previews", f.job.id, file.id);
            // Text and length differ from file to file, so a preview sent under another photo's
            // name shows up in its hash.
            testkit::write_file(preview, "preview of " + file.rel_path + std::string(1000 + 7 * file.id, 'p'));
            // Both states are needed: a preview that is done leaves nothing to render, and a
            // pending upload is what the next run queues.
            ASSERT_TRUE(f.store->set_preview(f.job.id, file.id, "done", preview.string(), std::nullopt));
            ASSERT_TRUE(f.store->set_upload(f.job.id, file.id, "pending", std::nullopt, std::nullopt));
        }
        // The tests count requests from zero, so whatever came before is dropped.
        fake.clear_log();
    }
    // Status, asset id and error in one string, with NULL as empty text: "pending||" is an
    // untouched upload and "done|asset-1|" one that succeeded.
    std::string upload(std::int64_t id) const {
        auto v = f.store->lock()->query_value<std::string>(
            "SELECT upload_status || '|' || COALESCE(asset_id, '') || '|' || COALESCE(upload_error, '') FROM files "
            "WHERE id = ?",
            id);
        // A failed query comes back as its error text, which then shows up in the comparison.
        return v ? *v : v.error().display();
    }
};

// One photo and what its request must hold. An absent `dest_rel` means the name comes from the
// source path; absent `faces` or `eyes` means those query pairs are left out.
struct RequestCase {
    std::string rel_path;
    std::optional<std::string> dest_rel;
    std::string filename;
    std::optional<std::uint32_t> faces;
    std::optional<face::Eyes> eyes;
};

// The cases cover both analysis results, both with zero values, faces without eyes, and neither.
const std::vector<RequestCase> kRequestCases = {
    {"DCIM/100/IMG_0001.CR3", "2024/IMG_0001.CR3", "IMG_0001.jpg", 3, face::Eyes{1, true}},
    {"DCIM/100/IMG_0002.JPG", std::nullopt, "IMG_0002.jpg", 0, face::Eyes{0, false}},
    {"DCIM/100/IMG_0003.JPG", "archive.tar.gz", "archive.tar.jpg", 2, std::nullopt},
    {"DCIM/100/IMG_0004.JPG", ".hidden", ".hidden.jpg", std::nullopt, std::nullopt},
};

// Uploads the four photos in a world of its own and checks each request in full. The two flags
// switch the optional query pairs on or off.
void check_requests(bool target_collection, bool capabilities) {
    SCOPED_TRACE(std::string("collection ") + (target_collection ? "yes" : "no") + ", capabilities " +
                 (capabilities ? "yes" : "no"));
    PublishWorld w;
    for (const auto& c : kRequestCases) {
        w.f.add(c.rel_path, "source bytes of " + c.rel_path);
        w.f.files.back().dest_rel = c.dest_rel;
    }
    // The colon and the space must arrive as "col%3A7+b".
    if (target_collection) w.f.job.target_collection_id = "col:7 b";
    w.prepare();
    for (std::size_t i = 0; i < kRequestCases.size(); ++i) {
        const auto& c = kRequestCases[i];
        face::Analysis a;
        a.face_count = c.faces;
        a.eyes = c.eyes;
        // Files are added in the order of the table, so the index of a case is also its file id.
        ASSERT_TRUE(w.f.store->set_analysis(w.f.job.id, static_cast<std::int64_t>(i), a));
    }
    auto env = w.env();
    // The analyses are stored in either case; these two flags alone decide whether their results
    // are sent.
    env->face_count = capabilities;
    env->eyes_state = capabilities;
    auto control = w.f.control();
    ASSERT_EQ(error_of(run_job(env, control, w.f.job.id)), "ok");

    // The fake logs an answer's status just after sending it: wait until every logged request
    // has its status.
    (void)w.fake.service().wait_log(w.fake.log().size());
    auto sent = w.fake.publishes();
    ASSERT_EQ(sent.size(), kRequestCases.size());
    // Several workers upload side by side, so the order of arrival isn't fixed and requests are
    // found by file name instead.
    std::map<std::string, fakes::LoggedRequest> by_name;
    for (const auto& r : sent) by_name[pairs_of(r.query)["filename"]] = r;
    for (std::size_t i = 0; i < kRequestCases.size(); ++i) {
        const auto& c = kRequestCases[i];
        SCOPED_TRACE(c.filename);
        ASSERT_EQ(by_name.count(util::form_encode(c.filename)), 1u);
        const auto& r = by_name[util::form_encode(c.filename)];
        const auto source = w.f.source / c.rel_path;
        const auto preview = preview_file(w.f.dir / "previews", w.f.job.id, static_cast<std::int64_t>(i));
        // The whole target is compared, so the order of the pairs counts too. The photo id is the
        // hash of the original, while the x-sha256 header below is that of the preview.
        std::string expected = std::string(kPublishPath) +
                               "?galleryId=g%2F1&collectionId=vusk-vedeve%3Ag%2F1&collectionName=Vusk+Vedeve&photoId=" +
                               tool_hash("xxhsum -H2", source) + "&filename=" + util::form_encode(c.filename);
        if (target_collection) expected += "&targetCollectionId=col%3A7+b";
        // Tests whether a count is there, not its value: 0 faces must still be sent as
        // "faceCount=0".
        if (capabilities && c.faces) expected += "&faceCount=" + std::to_string(*c.faces);
        if (capabilities && c.eyes)
            expected += "&eyesClosedCount=" + std::to_string(c.eyes->closed_count) +
                        "&eyesClosedMain=" + (c.eyes->closed_main ? "true" : "false");
        EXPECT_EQ(r.target, expected);
        EXPECT_EQ(r.header("x-sha256"), tool_hash("sha256sum", preview));
        EXPECT_EQ(r.header("authorization"), "Bearer tok-1");
        EXPECT_EQ(r.header("content-type"), "image/jpeg");
        EXPECT_EQ(r.status, 200);
        // "done|asset-" has 11 characters. The number after it depends on which request came
        // first, so it is cut off.
        EXPECT_EQ(w.upload(static_cast<std::int64_t>(i)).substr(0, 11), "done|asset-");
    }
    // This counter holds bytes, the sizes of all previews together; the "uploaded" of the report
    // below counts photos.
    EXPECT_EQ(control->uploaded.load(), [&] {
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < kRequestCases.size(); ++i)
            total += fs::file_size(preview_file(w.f.dir / "previews", w.f.job.id, static_cast<std::int64_t>(i)));
        return total;
    }());
    EXPECT_EQ(w.f.status(), "complete");
    // The run's reports end with one "finished" report of every photo.
    auto reports = w.fake.reports();
    ASSERT_FALSE(reports.empty());
    auto last = json::parse_strict(reports.back().body);
    EXPECT_EQ(last->at("state"), "finished");
    EXPECT_EQ(last->at("uploaded"), 4);
    EXPECT_EQ(last->at("total"), 4);
}

TEST(Publish, EachPreviewReachesTheGalleryWithItsQueryHashAndName) {
    // With everything on and everything off, each optional pair is seen both present and absent.
    check_requests(true, true);
    check_requests(false, false);
}

TEST(Publish, UploadNameIsTheStemOfTheTargetElseTheSourcePath) {
    struct Case {
        std::string rel_path;
        std::optional<std::string> dest_rel;
        std::string name;
    };
    // The last extension gives way to ".jpg", and a leading dot starts no extension. An empty
    // target isn't an absent one: it gives "photo.jpg" and doesn't fall back to "x". The same name
    // stands in for ".." and for text that isn't valid UTF-8.
    for (const auto& c : std::vector<Case>{
             {"DCIM/100/IMG_0002.JPG", std::nullopt, "IMG_0002.jpg"},
             {"DCIM/100/IMG_0001.JPG", "2024/IMG_0001.CR3", "IMG_0001.jpg"},
             {"x.JPG", "a.b.CR3", "a.b.jpg"},
             {"x.JPG", "archive.tar.gz", "archive.tar.jpg"},
             {"x.JPG", "dir/.hidden", ".hidden.jpg"},
             {"x.JPG", "name.", "name.jpg"},
             {"x.JPG", "dir/sub/", "sub.jpg"},
             {"x.JPG", "dir/..", "photo.jpg"},
             {"x.JPG", "", "photo.jpg"},
             {"x.JPG", "bad\xFF.CR3", "photo.jpg"},
             {"Ünïcode ☂.HEIC", std::nullopt, "Ünïcode ☂.jpg"},
         }) {
        db::FileRow row;
        row.rel_path = c.rel_path;
        row.dest_rel = c.dest_rel;
        EXPECT_EQ(upload_name(row), c.name) << c.rel_path << " " << c.dest_rel.value_or("-");
    }
}

TEST(Publish, AnAnswerOf503SetsOfflineUntilTheRetrySucceeds) {
    PublishWorld w;
    w.f.add("IMG_1.JPG", "one");
    w.prepare();
    // Queued for one request; the retry gets the fake's normal answer.
    w.fake.reply("PUT", kPublishPath, Reply::json(503, R"({"message":"busy"})"));
    auto control = w.f.control();
    // Long enough to look at the flag, the snapshot and the stored upload before the retry changes
    // them.
    auto env = w.env(400ms);
    auto running = std::async(std::launch::async, [&] { return run_job(env, control, w.f.job.id); });
    ASSERT_TRUE(eventually([&] { return w.fake.publishes().size() == 1 && w.fake.publishes()[0].done; }));
    // The fake is done before the worker has dealt with the answer, so the flag needs a wait of
    // its own.
    ASSERT_TRUE(eventually([&] { return control->offline.load(); }));
    auto during = snapshot(*w.f.store, w.f.job.id, control.get(), {});
    ASSERT_TRUE(during);
    EXPECT_EQ(to_json(*during).at("offline"), true);
    // A temporary failure leaves no trace in the store: the upload is still pending and has no
    // error text.
    EXPECT_EQ(w.upload(0), "pending||");
    ASSERT_EQ(error_of(running.get()), "ok");
    ASSERT_EQ(w.fake.publishes().size(), 2u);
    EXPECT_EQ(w.upload(0), "done|asset-1|");
    EXPECT_FALSE(control->offline.load());
    EXPECT_EQ(w.f.status(), "complete");
}

TEST(Publish, ASuccessWithoutAnAssetIdIsRetriedUntilTheJobStops) {
    PublishWorld w;
    w.f.add("IMG_1.JPG", "one");
    w.prepare();
    // A handler answers each request, unlike a queued reply. The status is 200, but without
    // "assetId" the answer counts as a temporary failure.
    w.fake.handle("PUT", kPublishPath, [](const fakes::Request&) { return Reply::json(200, R"({"id":"x"})"); });
    auto control = w.f.control();
    auto env = w.env(1ms);
    auto running = std::async(std::launch::async, [&] { return run_job(env, control, w.f.job.id); });
    // Four attempts show that the retries go on; with a base of 1 ms they follow each other
    // quickly.
    ASSERT_TRUE(eventually([&] { return w.fake.publishes().size() >= 4; }));
    EXPECT_TRUE(control->offline.load());
    control->stop();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_of(running.get()), "ok");
    // A stop leaves the upload pending, not failed, so it can still be done later.
    EXPECT_EQ(w.upload(0), "pending||");
    EXPECT_EQ(w.f.status(), "stopped");
}

TEST(Publish, ARefusalFailsTheUploadWithTheServicesTextAndTheNextFileGoesOnAtOnce) {
    PublishWorld w;
    for (int i = 0; i < 5; ++i) w.f.add("IMG_" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
    w.prepare();
    // The first two requests get the refusals. Which files those are depends on the workers, so
    // the test counts outcomes and doesn't name files.
    w.fake.reply("PUT", kPublishPath, Reply::json(404, R"({"error":"not_found","message":"Gallery removed"})"));
    // An answer without a message: the reason then is the status line's "403 Forbidden".
    w.fake.reply("PUT", kPublishPath, Reply::json(403, "{}"));
    auto control = w.f.control();
    // A wait after a refusal would hold the run for an hour.
    auto env = w.env(1h);
    auto running = std::async(std::launch::async, [&] { return run_job(env, control, w.f.job.id); });
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(error_of(running.get()), "ok");
    std::vector<std::string> outcomes;
    for (int i = 0; i < 5; ++i) outcomes.push_back(w.upload(i).substr(0, w.upload(i).find('|')));
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "failed"), 2);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "done"), 3);
    auto problems = w.f.store->attention(w.f.job.id, 100);
    ASSERT_TRUE(problems);
    std::vector<std::string> reasons;
    for (const auto& p : *problems)
        if (p.stage == "upload") reasons.push_back(p.reason);
    // The two refusals may be recorded in either order.
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, (std::vector<std::string>{"403 Forbidden", "Gallery removed"}));
    // The service did answer, so a refusal isn't taken for being offline.
    EXPECT_FALSE(control->offline.load());
    EXPECT_EQ(w.f.status(), "attention");
}

TEST(Publish, AStopDuringABackOffEndsEveryWorkerAtOnceWithTheFilesPending) {
    PublishWorld w;
    for (int i = 0; i < 4; ++i) w.f.add("IMG_" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
    w.prepare();
    w.fake.handle("PUT", kPublishPath, [](const fakes::Request&) { return Reply::json(500, "{}"); });
    auto control = w.f.control();
    auto env = w.env(1h);
    auto running = std::async(std::launch::async, [&] { return run_job(env, control, w.f.job.id); });
    // Three workers, each waiting after its first attempt.
    ASSERT_TRUE(eventually([&] { return w.fake.publishes().size() == 3; }));
    // Time for a fourth request to appear if a waiting worker took up another file. The count must
    // stay at three.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(w.fake.publishes().size(), 3u);
    control->stop();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_of(running.get()), "ok");
    // The three files that were tried and the one never sent end up alike.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(w.upload(i), "pending||") << i;
    EXPECT_EQ(w.fake.publishes().size(), 3u);
}

TEST(Publish, ABackOffDoublesToItsCeiling) {
    // The scale shortens the ceiling and not the base given below, so the first wait is still 8
    // ms.
    util::set_time_scale(1000);  // the 30 s ceiling becomes 30 ms
    PublishWorld w;
    w.f.add("IMG_1.JPG", "one");
    w.prepare();
    // The handler runs while this thread is inside run_job, so the list of arrivals is guarded.
    std::mutex mu;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    w.fake.handle("PUT", kPublishPath, [&](const fakes::Request&) {
        std::lock_guard lk(mu);
        arrivals.push_back(std::chrono::steady_clock::now());
        // The size already includes this request: the first six get 429 and the seventh succeeds.
        return arrivals.size() <= 6 ? Reply::empty(429) : Reply::json(200, R"({"assetId":"a-7"})");
    });
    auto control = w.f.control();
    const auto result = run_job(w.env(8ms), control, w.f.job.id);
    // The scale applies to the whole process, so it is put back before the first check that could
    // leave the test early.
    util::set_time_scale(1);
    ASSERT_EQ(error_of(result), "ok");
    EXPECT_EQ(w.upload(0), "done|a-7|");
    std::lock_guard lk(mu);
    ASSERT_EQ(arrivals.size(), 7u);
    // Each wait is twice the one before: 8, 16, then 32, which is cut to 30 and stays there.
    const std::vector<std::chrono::milliseconds> waits = {8ms, 16ms, 30ms, 30ms, 30ms, 30ms};
    // Only a lower bound for each wait, as a busy machine may make one longer.
    for (std::size_t i = 0; i < waits.size(); ++i)
        EXPECT_GE(arrivals[i + 1] - arrivals[i], waits[i]) << "wait " << i;
    // Without the ceiling the waits would add up to 504 ms; with it, to 144 ms.
    EXPECT_LT(arrivals.back() - arrivals.front(), 400ms);
}

TEST(Publish, AFileQueuedWithoutASourceHashEndsTheWorker) {
    PublishWorld w;
    w.f.add("IMG_1.JPG", "one");
    w.prepare();
    // The upload stays queued, but the hash that serves as its photo id is gone.
    ASSERT_TRUE(w.f.store->lock()->execute("UPDATE files SET source_hash = NULL"));
    auto control = w.f.control();
    auto result = run_job(w.env(), control, w.f.job.id);
    // The error ends the run itself and isn't stored with the file, which stays pending.
    EXPECT_EQ(error_of(result), "Upload queued before the original was verified");
    EXPECT_TRUE(w.fake.publishes().empty());
    EXPECT_EQ(w.upload(0), "pending||");
}

TEST(Publish, AMissingPreviewEndsTheWorkerWithTheReadError) {
    PublishWorld w;
    w.f.add("IMG_1.JPG", "one");
    w.prepare();
    auto preview = preview_file(w.f.dir / "previews", w.f.job.id, 0);
    // The pass checks the stored path; the worker reads the preview's own place.
    ASSERT_TRUE(w.f.store->set_preview(w.f.job.id, 0, "done", (w.f.dir / "elsewhere.jpg").string(), std::nullopt));
    // The stored path must lead to a real file, or the run wouldn't queue the upload and the
    // worker would never get to its read.
    testkit::write_file(w.f.dir / "elsewhere.jpg", "x");
    fs::remove(preview);
    auto result = run_job(w.env(), w.f.control(), w.f.job.id);
    ASSERT_FALSE(result);
    // Checks the sort of error and not its text, which comes from the system.
    EXPECT_NE(result.error().io(), nullptr) << result.error().display();
    EXPECT_TRUE(w.fake.publishes().empty());
}

TEST(Publish, AnAddressThatIsNoUrlFailsTheUploadWithTheParsersText) {
    PublishWorld w;
    w.f.add("IMG_1.JPG", "one");
    w.prepare();
    auto env = w.env();
    env->server = "no address";
    // The run itself succeeds: a bad address fails the upload and doesn't end the worker.
    ASSERT_EQ(error_of(run_job(env, w.f.control(), w.f.job.id)), "ok");
    const auto upload = w.upload(0);
    // "failed||" has 8 characters: no asset id, then the error text. That text need only be there,
    // as its wording is the parser's.
    EXPECT_EQ(upload.substr(0, 8), "failed||");
    EXPECT_GT(upload.size(), 8u);
}

}  // namespace
}  // namespace vedeve::pipeline
