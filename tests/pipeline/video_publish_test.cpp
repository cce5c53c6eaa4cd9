// Video publishing of one file against the gallery fake and the video-host fake over 127.0.0.1,
// with a real job store and the file on the job's working drive: what each service receives, how
// an interrupted upload resumes, and what each refusal and failure leaves in the file's columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "db/store.hpp"
#include "fakes/cut_proxy.hpp"
#include "fakes/folio_fake.hpp"
#include "fakes/video_fake.hpp"
#include "folio/doded.hpp"
#include "pipeline/job_fixture.hpp"
#include "pipeline/pass_workers.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/publish.hpp"
#include "platform/remotes.hpp"
#include "util/base64.hpp"
#include "util/http.hpp"
#include "util/json.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FolioFake;
using fakes::Reply;
using fakes::VideoFake;
using testing::JobFixture;

// The uint64_t type carries into every product, so `20 * kMiB` is a 64-bit 20971520, the same
// number the first test expects in the JSON body.
constexpr std::uint64_t kMiB = 1 << 20;
constexpr const char* kCreatePath = "/api/publish/galleries/g1/videos";

// A bare protocol answer with no Upload-Offset. The tests queue it for the refusals 401, 409 and
// 410, where the status alone has to drive the client's decision.
Reply tus(int status) { return Reply(status, {}, {}, {{"Tus-Resumable", "1.0.0"}}); }

// A gallery job with videos on its working drive, the two fakes, and the upload origin pointed at
// the video host.
struct VideoWorld : ::testing::Test {
    FolioFake gallery;
    VideoFake host;
    JobFixture f{1};
    // Null until create() runs. Every pass() shares this one object, so the uploaded counter adds
    // up over repeated publish calls and a stop reaches a publish that is already running.
    std::shared_ptr<Control> control;

    // The upload origin and the loopback permission are settings of the whole process, so both
    // have to be in place before a test publishes anything, and TearDown has to undo them.
    void SetUp() override {
        ::setenv(platform::info(platform::Remote::Video).variable, host.base().c_str(), 1);
        platform::allow_loopback_http(true);
        gallery.set("video_host", host.base());
        f.job.gallery = std::make_pair(std::string("g1"), std::string("Wedding"));
    }
    // Points the variable at the closed-port address instead of removing it, so a later test in
    // the same process cannot reach this fixture's host by its old address.
    void TearDown() override {
        ::setenv(platform::info(platform::Remote::Video).variable, std::string(platform::kClosedPort).c_str(), 1);
        platform::allow_loopback_http(false);
    }

    // Adds a video to the job; its copy sits on the working drive once `create` has run.
    void add(const std::string& rel, std::string bytes) {
        // The bytes are handed to the job first and moved into `contents` last, since a moved-from
        // string could no longer be passed on. Both lists grow together, and create() relies on
        // their indices matching.
        f.add(rel, bytes);
        contents.push_back(std::move(bytes));
    }
    // Writes each copy and marks its row pending, using the index as the FileId. It runs after the
    // last add() and before any publish. An ASSERT failing here leaves only this function, not the
    // test that called it.
    void create() {
        f.create();
        control = f.control();
        for (std::size_t i = 0; i < f.files.size(); ++i) {
            testkit::write_file(working_copy(static_cast<FileId>(i)), contents[i]);
            ASSERT_TRUE(f.store->lock()->execute("UPDATE files SET video_status = 'pending' WHERE id = ?",
                                                 static_cast<std::int64_t>(i)));
        }
    }
    // Reads the job back from the store to build the path, so it works only after f.create() has
    // stored it. If no path can be formed it returns an empty one.
    fs::path working_copy(FileId id) const {
        auto job = f.store->job(f.job.id);
        auto path = placed_path(f.destinations[0], *job, f.files[static_cast<std::size_t>(id)].rel_path,
                                media::Kind::Video, std::nullopt);
        return path ? *path : fs::path();
    }
    // Builds a new environment and a new snapshot of the job row on each call, so a second publish
    // knows only what the store, the drive and the shared control kept. That is what makes the
    // resume tests meaningful. The chunk size decides the number of PATCH requests: 20 MiB at the
    // default 8 MiB goes out as 8, 8 and 4.
    PassContext pass(std::uint64_t chunk = 8 * kMiB) {
        auto env = f.env();
        env->server = gallery.base();
        env->token = "tok-1";
        env->folio = std::make_shared<const folio::Doded>();
        env->http = std::make_shared<const http::Client>();
        // A short base wait keeps the tests that run through several retries quick.
        env->retry_base = 20ms;
        env->chunk_limit = chunk;
        PassContext p;
        p.env = env;
        p.control = control;
        p.job = std::make_shared<const db::JobRow>(*f.store->job(f.job.id));
        p.destinations = std::make_shared<const std::vector<std::string>>(f.destinations);
        // The map stays empty, so publishing must get along without file rows from the pass.
        p.files = std::make_shared<const std::map<FileId, db::FileRow>>();
        return p;
    }
    // An error is reported as a test failure and then returned as `stop`. A test that expects a
    // real stop therefore calls publish_video itself, to tell the two apart.
    VideoOutcome publish(FileId id, std::uint64_t chunk = 8 * kMiB) {
        auto outcome = publish_video(pass(chunk), id);
        EXPECT_TRUE(outcome) << outcome.error().display();
        return outcome ? *outcome : VideoOutcome::stop;
    }
    // "status|error|upgrade link|sent|upload address" of a file.
    std::string video(FileId id) const {
        // COALESCE is needed because `||` with a NULL operand gives NULL in SQL, which would wipe
        // out the whole line. A video without error or link reads like
        // "processing|||20971520|<address>", with nothing between the first three bars. A failed
        // query returns its error text, so the comparison fails and shows it.
        auto v = f.store->lock()->query_value<std::string>(
            "SELECT video_status || '|' || COALESCE(video_error, '') || '|' || COALESCE(video_upgrade_url, '') || '|' "
            "|| video_sent || '|' || COALESCE(video_upload_url, '') FROM files WHERE id = ?",
            id);
        return v ? *v : v.error().display();
    }
    // Takes the text before the first bar. An error text without a bar comes back whole, because
    // substr accepts npos as its length.
    std::string status(FileId id) const { return video(id).substr(0, video(id).find('|')); }
    // Leaves out paths starting with "/__video", which the gallery fake calls to get credentials,
    // so the counts cover only what the publisher itself sent.
    std::vector<fakes::Request> host_requests(const std::string& method) const {
        std::vector<fakes::Request> out;
        for (auto& r : host.log())
            if (r.method == method && r.path.rfind("/__video", 0) != 0) out.push_back(r);
        return out;
    }
    // Lists the offset each PATCH claimed, in the order of the host's log, refused and broken ones
    // included. A missing header shows as "?" and so cannot pass for an offset.
    std::vector<std::string> patch_offsets() const {
        std::vector<std::string> out;
        for (const auto& r : host_requests("PATCH")) out.push_back(r.header("Upload-Offset").value_or("?"));
        return out;
    }

    // Indexed by FileId, in step with the job's file list.
    std::vector<std::string> contents;
};

TEST_F(VideoWorld, AFirstPublishCreatesSendsInChunksCompletesAndStoresProcessing) {
    add("DCIM/100/CLIP0001.MOV", testkit::seeded_bytes(20 * kMiB, 7));
    create();
    ASSERT_EQ(publish(0), VideoOutcome::settled);

    // The sent column holds the full 20971520 bytes, and the upload address remains stored after
    // completion.
    EXPECT_EQ(video(0), "processing|||" + std::to_string(20 * kMiB) + "|" + host.endpoint() + "/up1");
    EXPECT_EQ(control->uploaded.load(), 20 * kMiB);
    auto creates = gallery.requests("POST", kCreatePath);
    ASSERT_EQ(creates.size(), 1u);
    // The expected hash comes from a separate tool, so the product's own hashing is not checked
    // against itself. "unsorted" stands where a collection id would go, as this job has no target
    // collection.
    const std::string key = "vusk-vedeve:g1:unsorted:" + testkit::tool_hash("xxhsum -H2", working_copy(0));
    // The body is compared as text, which fixes the order of the fields and also shows that no
    // collectionId is sent when the job has none.
    EXPECT_EQ(creates[0].body, R"({"bytes":20971520,"contentType":"video/quicktime","filename":"CLIP0001.MOV",)"
                               R"("idempotencyKey":")" + key + "\"}");

    auto posts = host_requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    std::vector<std::string> names;
    for (const auto& h : posts[0].headers) names.push_back(h.first);
    const std::vector<std::string> tus_order = {"Tus-Resumable", "AuthorizationSignature", "AuthorizationExpire",
                                                "VideoId", "LibraryId"};
    // std::search looks for the five names as one unbroken run in this order. Other headers may
    // come before or after the run, but one in the middle would fail the test.
    EXPECT_TRUE(std::search(names.begin(), names.end(), tus_order.begin(), tus_order.end()) != names.end());
    EXPECT_EQ(posts[0].header("Upload-Metadata"),
              "filetype " + util::base64("video/quicktime") + ",title " + util::base64("CLIP0001.MOV"));
    std::vector<std::uint64_t> lengths;
    for (const auto& r : host_requests("PATCH")) lengths.push_back(r.body_length);
    // 8 + 8 + 4 MiB makes 20, so the last chunk is cut to what is left and no empty chunk follows.
    EXPECT_EQ(lengths, (std::vector<std::uint64_t>{8 * kMiB, 8 * kMiB, 4 * kMiB}));
    // A new upload starts at zero, so there is no offset to ask for.
    EXPECT_EQ(host_requests("HEAD").size(), 0u);

    auto held = host.uploads();
    ASSERT_EQ(held.size(), 1u);
    // The chunk lengths alone would not show bytes sent from the wrong place in the file; the hash
    // of what the host holds does.
    EXPECT_EQ(held[0].sha256, testkit::tool_hash("sha256sum", working_copy(0)));
    auto videos = gallery.videos();
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_EQ(videos.begin()->second.status, "processing");
    EXPECT_EQ(gallery.requests("POST", "/api/publish/galleries/g1/videos/vid-1/complete").size(), 1u);
}

TEST_F(VideoWorld, TheKeyNamesTheTargetCollectionAndTheContentNotTheJob) {
    // Set before create(), because pass() reads the job from the store rather than from the
    // fixture.
    f.job.target_collection_id = "col 7";
    add("a/clip.mp4", "same video bytes");
    add("b/other name.mkv", "same video bytes");
    create();
    ASSERT_EQ(publish(0), VideoOutcome::settled);
    ASSERT_EQ(publish(1), VideoOutcome::settled);
    auto creates = gallery.requests("POST", kCreatePath);
    ASSERT_EQ(creates.size(), 2u);
    auto first = json::parse_strict(creates[0].body);
    auto second = json::parse_strict(creates[1].body);
    EXPECT_EQ(first->at("collectionId"), "col 7");
    // The two files differ in folder, name and type but hold the same bytes, so equal keys show
    // that only the content and the target go into them.
    EXPECT_EQ(first->at("idempotencyKey"), second->at("idempotencyKey"));
    EXPECT_EQ(first->at("idempotencyKey").get<std::string>().rfind("vusk-vedeve:g1:col 7:", 0), 0u);
    EXPECT_EQ(second->at("contentType"), "video/x-matroska");
    EXPECT_EQ(second->at("filename"), "other name.mkv");
}

TEST_F(VideoWorld, ADroppedChunkResumesAtTheHostsOffsetWithAHeadFirst) {
    add("clip.mp4", testkit::seeded_bytes(20 * kMiB, 11));
    create();
    // Queued answers are used up in order, one per PATCH. With use_hook the first chunk is handled
    // by the fake's own upload code and really stored; the second gets the broken connection.
    Reply keep;
    keep.use_hook = true;
    Reply hang;
    // The connection drops after 3 MiB of the 8 MiB body, so the client has sent bytes for which
    // it holds no confirmation.
    hang.faults.hang_up_after = 3 * kMiB;
    host.service().push("PATCH", "/tusupload/*", keep);
    host.service().push("PATCH", "/tusupload/*", hang);
    ASSERT_EQ(publish(0), VideoOutcome::try_later);
    // The stored offset is 8 MiB, not 11: bytes count only once the host has answered for them.
    EXPECT_EQ(video(0), "uploading|||" + std::to_string(8 * kMiB) + "|" + host.endpoint() + "/up1");

    ASSERT_EQ(publish(0), VideoOutcome::settled);
    EXPECT_EQ(status(0), "processing");
    const auto m = std::to_string(8 * kMiB), m16 = std::to_string(16 * kMiB);
    std::vector<std::string> accepted;
    for (const auto& r : host_requests("PATCH")) {
        if (r.status == 204) accepted.push_back(r.header("Upload-Offset").value_or("?"));
        else EXPECT_EQ(r.header("Upload-Offset"), m);  // only the lost chunk went out more than once
    }
    EXPECT_EQ(accepted, (std::vector<std::string>{"0", m, m16}));
    EXPECT_EQ(host_requests("PATCH").size(), 4u);  // the lost one once, then again after the HEAD
    EXPECT_EQ(host_requests("HEAD").size(), 1u);
    EXPECT_EQ(host_requests("POST").size(), 1u);
    // Each publish call asks the gallery again, but the second finds the stored upload address, so
    // the host sees a single POST.
    EXPECT_EQ(gallery.requests("POST", kCreatePath).size(), 2u);
    EXPECT_EQ(host.uploads().at(0).sha256, testkit::tool_hash("sha256sum", working_copy(0)));
}

// A chunk broken on its way, through a proxy in front of the host: its connection cut after part of
// its body, or the whole chunk taken and its answer lost. The chunk went out once; the upload's
// next request asks the host's offset, and the upload sends at most the cut part twice.
void resume_after_broken_chunk(VideoWorld& w, fakes::ProxyFault::Kind kind, std::uint64_t cut) {
    const std::uint64_t size = 20 * kMiB;
    w.add("clip.mp4", testkit::seeded_bytes(size, 13));
    w.create();
    fakes::CutProxy proxy(w.host.service().port());
    ::setenv(platform::info(platform::Remote::Video).variable, proxy.base().c_str(), 1);
    // The gallery must name the proxy as well, so that the variable and the gallery's answer agree
    // on one address.
    w.gallery.set("video_host", proxy.base());
    // The second chunk: without care it would go out on the first one's pooled connection.
    proxy.arm({kind, "PATCH", 2, cut});
    ASSERT_EQ(w.publish(0), VideoOutcome::try_later);
    ASSERT_EQ(w.publish(0), VideoOutcome::settled);
    EXPECT_EQ(w.status(0), "processing");
    EXPECT_EQ(w.host.uploads().at(0).sha256, testkit::tool_hash("sha256sum", w.working_copy(0)));

    auto log = proxy.log();
    std::vector<std::string> seen;
    std::uint64_t patched = 0;
    for (const auto& r : log) {
        if (r.target.rfind("/__video", 0) == 0) continue;  // the gallery fake asking for credentials
        seen.push_back(r.method + (r.broken ? " (broken)" : ""));
        // Counts the bytes that got through to the host, broken chunk included, which shows how
        // much was sent twice.
        if (r.method == "PATCH") patched += r.passed;
    }
    const auto m8 = std::to_string(8 * kMiB), m16 = std::to_string(16 * kMiB);
    if (kind == fakes::ProxyFault::CutBody) {
        EXPECT_EQ(seen, (std::vector<std::string>{"POST", "PATCH", "PATCH (broken)", "HEAD", "PATCH", "PATCH"}));
        // With a cut at 8 MiB - 4096 = 8384512 bytes, the total is 20971520 + 8384512 = 29356032.
        // The host never confirmed the cut part, so the chunk at 8 MiB is sent again in full.
        EXPECT_EQ(patched, size + cut);
        EXPECT_EQ(w.patch_offsets(), (std::vector<std::string>{"0", m8, m8, m16}));
    } else {
        // The host took the whole chunk before its answer was lost: the upload goes on after it.
        EXPECT_EQ(seen, (std::vector<std::string>{"POST", "PATCH", "PATCH (broken)", "HEAD", "PATCH"}));
        // Nothing is sent twice here. The HEAD reports 16 MiB, so only the last 4 MiB remain.
        EXPECT_EQ(patched, size);
        EXPECT_EQ(w.patch_offsets(), (std::vector<std::string>{"0", m8, m16}));
    }
}

TEST_F(VideoWorld, AChunkCutMidBodyGoesOutOnceAndTheNextRequestIsTheOffsetQuery) {
    // Late in the body, so that the rest is on its way and the client waits for an answer.
    resume_after_broken_chunk(*this, fakes::ProxyFault::CutBody, 8 * kMiB - 4096);
}

TEST_F(VideoWorld, AChunkWhoseAnswerIsLostGoesOutOnceAndTheNextRequestIsTheOffsetQuery) {
    // The cut length plays no part in the expectations for a lost answer, as the whole chunk
    // passes.
    resume_after_broken_chunk(*this, fakes::ProxyFault::LoseAnswer, 0);
}

TEST_F(VideoWorld, AStoredUploadOfAnotherStreamIsNotUsed) {
    add("clip.mp4", testkit::seeded_bytes(3 * kMiB, 3));
    create();
    Reply hang;
    // Half of the 1 MiB chunk arrives, which leaves a stored upload address with an unfinished
    // upload behind it.
    hang.faults.hang_up_after = kMiB / 2;
    host.service().push("PATCH", "/tusupload/*", hang);
    ASSERT_EQ(publish(0, kMiB), VideoOutcome::try_later);
    // The credentials now name another stream, so the stored "/up1" no longer belongs to this
    // video. The next call must neither ask for its offset nor continue it; it opens "/up2" and
    // sends from zero.
    host.set("videoId", "another-stream");
    ASSERT_EQ(publish(0, kMiB), VideoOutcome::settled);
    EXPECT_EQ(host_requests("HEAD").size(), 0u);
    EXPECT_EQ(host_requests("POST").size(), 2u);
    EXPECT_EQ(video(0), "processing|||" + std::to_string(3 * kMiB) + "|" + host.endpoint() + "/up2");
}

TEST_F(VideoWorld, AStopBetweenChunksLeavesTheFileUploadingAtTheLastAcceptedOffset) {
    add("clip.mp4", testkit::seeded_bytes(6 * kMiB, 5));
    create();
    // The second chunk's answer comes late: the test stops the job once the host holds that
    // chunk's bytes and before its answer is back, so the stop lands between chunks however
    // busy the machine is.
    Reply keep;
    // Both chunks are stored by the fake's own handler; `late` is a copy that differs only in
    // holding its answer back.
    keep.use_hook = true;
    Reply late = keep;
    late.delay = 300ms;
    host.service().push("PATCH", "/tusupload/*", keep);
    host.service().push("PATCH", "/tusupload/*", late);
    // Calls publish_video directly, since the publish() helper would return `stop` for an error
    // too.
    auto running = std::async(std::launch::async, [&] { return publish_video(pass(kMiB), 0); });
    // The limit keeps a publish that never reaches the second chunk from hanging the test; the
    // checks below then fail instead.
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Read under the fake's lock: `uploads()` would hash the held file on every poll.
    const auto stored = [&] {
        std::lock_guard lk(host.state().mu);
        const auto& uploads = host.state().uploads;
        return uploads.empty() ? std::uint64_t{0} : uploads.begin()->second.offset;
    };
    while (stored() < 2 * kMiB && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    control->stop();
    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_EQ(*outcome, VideoOutcome::stop);
    const auto held = host.uploads().at(0).offset;
    // Exactly two chunks of 1 MiB arrived, so the stop kept the third from going out. The late
    // answer was still taken in, or the row would say 1 MiB while the host holds 2.
    EXPECT_EQ(held, 2 * kMiB);
    EXPECT_EQ(video(0), "uploading|||" + std::to_string(held) + "|" + host.endpoint() + "/up1");
}

TEST_F(VideoWorld, AVideoDeletedFromTheDriveFailsAsNoLongerThere) {
    add("hashed.mp4", "bytes of a hashed video");
    add("unhashed.mp4", "bytes of a video never hashed");
    create();
    // Only the first file gets a stored hash. Its key can then be built without reading the file,
    // so the gallery is asked and an upload opened before the loss shows. The second has to be
    // read for its hash, and fails before any request.
    ASSERT_TRUE(f.store->record_source_hash(f.job.id, 0, "0123456789abcdef0123456789abcdef"));
    fs::remove(working_copy(0));
    fs::remove(working_copy(1));
    EXPECT_EQ(publish(0), VideoOutcome::settled);
    EXPECT_EQ(publish(1), VideoOutcome::settled);
    EXPECT_EQ(video(0), "failed|The video file is no longer there||0|" + host.endpoint() + "/up1");
    // 41 characters are "failed|", the 33 of the message and the closing bar, so only the status
    // and the reason are compared.
    EXPECT_EQ(video(1).substr(0, 41), "failed|The video file is no longer there|");
    EXPECT_EQ(gallery.requests("POST", kCreatePath).size(), 1u);  // the unhashed one never asks
}

TEST_F(VideoWorld, FourConflictsInARowWaitWithAHeadAfterEachThenTryLater) {
    add("clip.mp4", testkit::seeded_bytes(kMiB, 1));
    create();
    // One answer for each attempt a call makes, so the queue is empty again when the second
    // publish starts.
    for (int i = 0; i < 4; ++i) host.service().push("PATCH", "/tusupload/*", tus(409));
    ASSERT_EQ(publish(0), VideoOutcome::try_later);
    EXPECT_EQ(host_requests("PATCH").size(), 4u);
    // The sequence is PATCH, HEAD, PATCH, HEAD, PATCH, HEAD, PATCH. The fourth conflict ends the
    // call at once, so no HEAD follows it.
    EXPECT_EQ(host_requests("HEAD").size(), 3u);
    EXPECT_EQ(status(0), "uploading");
    // The next call resumes the same upload.
    ASSERT_EQ(publish(0), VideoOutcome::settled);
    EXPECT_EQ(host_requests("POST").size(), 1u);
    EXPECT_EQ(status(0), "processing");
}

// A host that takes the first chunk of an upload and then answers every later chunk with the same
// offset, keeping nothing: whether that offset is stale, the one the chunk claimed, beyond the
// video or beyond any length, it is not progress. Each such answer is retried after asking the
// host where it stands, and the fourth in a row leaves the video for later at the last offset
// the host really confirmed, however long the host would go on answering so.
TEST_F(VideoWorld, AnOffsetThatDoesNotAdvanceWithinTheVideoIsNeverTakenAsProgress) {
    // With 1 MiB chunks the first one is accepted and brings the offset to the middle of the
    // video, which leaves room for answers below, at and beyond it.
    const std::uint64_t size = 2 * kMiB;
    struct Case {
        const char* what;
        std::string answer;
    };
    // After the first chunk the offset is 1048576. The answers are 0, the same 1048576, then
    // 2097153, one past the end, and last 2^64 - 1, where adding a chunk length would wrap around.
    const std::vector<Case> cases = {
        {"stale", "0"},
        {"equal", std::to_string(kMiB)},
        {"too large", std::to_string(size + 1)},
        {"past the end", std::to_string(std::numeric_limits<std::uint64_t>::max())},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        add("clip" + std::to_string(i) + ".mp4", testkit::seeded_bytes(size, static_cast<unsigned>(20 + i)));
    create();

    // Shared with the hook so that each case can change the answer without a new hook. It is
    // written only between publishes, when no request is being answered.
    auto answer = std::make_shared<std::string>();
    auto state = &host.state();
    host.service().set_hook("PATCH", "/tusupload/*", [answer, state](const fakes::Request& r) {
        std::lock_guard lk(state->mu);
        auto& upload = state->uploads.at(VideoFake::id_of(r.path));
        // An upload that already holds bytes gets the prepared answer and its offset stays as it
        // was. HEAD has no hook here, so it keeps reporting the true 1 MiB, and the client learns
        // each time that nothing moved.
        if (upload.offset > 0) return Reply(204, {}, {}, {{"Tus-Resumable", "1.0.0"}, {"Upload-Offset", *answer}});
        upload.offset = r.body_length;
        return Reply(204, {}, {}, {{"Tus-Resumable", "1.0.0"}, {"Upload-Offset", std::to_string(upload.offset)}});
    });

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        *answer = c.answer;
        const auto id = static_cast<FileId>(i);
        // The logs and the uploaded counter run on through all cases, so each case is measured
        // from where the previous one ended.
        const auto patches_before = host_requests("PATCH").size();
        const auto heads_before = host_requests("HEAD").size();
        const auto uploaded_before = control->uploaded.load();
        auto running = std::async(std::launch::async, [&] { return publish_video(pass(kMiB), id); });
        // The answer comes within a few retry waits; a client that takes the repeated answer for
        // progress sends the same chunk for ever, so the wait ends as soon as it has sent more than
        // the retries allow.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (running.wait_for(5ms) != std::future_status::ready &&
               host_requests("PATCH").size() - patches_before <= 10 && std::chrono::steady_clock::now() < until) {
        }
        if (running.wait_for(0s) != std::future_status::ready) {
            // The future from std::async waits for its thread when destroyed, so leaving through
            // FAIL without a stop would hang on the endless upload.
            control->stop();
            running.wait();
            FAIL() << c.what << " offset " << c.answer << ": still sending after "
                   << host_requests("PATCH").size() - patches_before
                   << " chunks; the repeated answer was taken as progress";
        }
        auto outcome = running.get();
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error().display();
        EXPECT_EQ(*outcome, VideoOutcome::try_later) << c.what;
        std::vector<std::string> offsets;
        auto patches = host_requests("PATCH");
        for (auto p = patches.begin() + static_cast<std::ptrdiff_t>(patches_before); p != patches.end(); ++p)
            offsets.push_back(p->header("Upload-Offset").value_or("?"));
        const auto m = std::to_string(kMiB);
        // One accepted chunk at 0, then four tries at 1 MiB with a HEAD between them, hence three
        // HEADs.
        EXPECT_EQ(offsets, (std::vector<std::string>{"0", m, m, m, m})) << c.what;
        EXPECT_EQ(host_requests("HEAD").size() - heads_before, 3u) << c.what;
        // Five chunks went out but only one was kept, so the progress counter may rise by just 1
        // MiB.
        EXPECT_EQ(control->uploaded.load() - uploaded_before, kMiB) << c.what;
        EXPECT_EQ(video(id), "uploading|||" + m + "|" + host.endpoint() + "/up" + std::to_string(i + 1)) << c.what;
    }
}

TEST_F(VideoWorld, ThreeRefusedCredentialsBeforeAnyChunkRenewTwiceWithTheSameKeyThenTryLater) {
    add("clip.mp4", testkit::seeded_bytes(kMiB, 2));
    create();
    for (int i = 0; i < 3; ++i) host.service().push("PATCH", "/tusupload/*", tus(401));
    ASSERT_EQ(publish(0), VideoOutcome::try_later);
    auto creates = gallery.requests("POST", kCreatePath);
    // One create to begin with and one for each of the two renewals. The third refusal ends the
    // call without asking again.
    ASSERT_EQ(creates.size(), 3u);
    // Equal bodies mean equal idempotency keys, so a renewal asks about the same video and does
    // not make another.
    EXPECT_EQ(creates[1].body, creates[0].body);
    EXPECT_EQ(creates[2].body, creates[0].body);
    EXPECT_EQ(host_requests("PATCH").size(), 3u);
}

TEST_F(VideoWorld, AGoneUploadIsClearedAndTheNextCallStartsAtZero) {
    add("clip.mp4", testkit::seeded_bytes(2 * kMiB, 4));
    create();
    Reply keep;
    keep.use_hook = true;
    host.service().push("PATCH", "/tusupload/*", keep);
    host.service().push("PATCH", "/tusupload/*", tus(410));
    ASSERT_EQ(publish(0, kMiB), VideoOutcome::try_later);
    // The address and the sent count are cleared together; an offset kept without its upload would
    // make the next call skip the start of the file. The status stays "uploading" because the
    // video is still to be sent.
    EXPECT_EQ(video(0), "uploading|||0|");
    ASSERT_EQ(publish(0, kMiB), VideoOutcome::settled);
    EXPECT_EQ(patch_offsets(), (std::vector<std::string>{"0", std::to_string(kMiB), "0", std::to_string(kMiB)}));
    EXPECT_EQ(host_requests("POST").size(), 2u);
}

TEST_F(VideoWorld, ShortLivedCredentialsAreRenewedBeforeTheFirstRequestToTheHost) {
    add("clip.mp4", testkit::seeded_bytes(kMiB, 6));
    create();
    gallery.set("video_short_lived", 1);
    ASSERT_EQ(publish(0), VideoOutcome::settled);
    EXPECT_EQ(gallery.requests("POST", kCreatePath).size(), 2u);
    for (const auto& r : host.log())
        if (r.path.rfind("/__video", 0) != 0) {
            // A client that renewed only after being refused would also settle, but it would leave
            // a 401 in this log.
            EXPECT_NE(r.status, 401) << r.method;
        }
    EXPECT_EQ(status(0), "processing");
}

TEST_F(VideoWorld, TheExtremeExpiriesCountAsValidAndAsLapsed) {
    add("valid.mp4", testkit::seeded_bytes(kMiB, 8));
    add("lapsed.mp4", testkit::seeded_bytes(kMiB, 9));
    create();
    // The host answers requests on other threads, so the expiry is changed under its lock.
    auto expire_at = [&](std::int64_t expire) {
        std::lock_guard lk(host.state().mu);
        host.state().expire = expire;
    };
    expire_at(std::numeric_limits<std::int64_t>::max());
    ASSERT_EQ(publish(0), VideoOutcome::settled);
    EXPECT_EQ(gallery.requests("POST", kCreatePath).size(), 1u);
    EXPECT_EQ(status(0), "processing");

    // Lapsed at once: renewed before use, then, still lapsed, used once per renewal and refused.
    expire_at(std::numeric_limits<std::int64_t>::min());
    ASSERT_EQ(publish(1), VideoOutcome::try_later);
    // One of the four belongs to the first video. The second makes three: the first request, the
    // renewal before use and one more renewal.
    EXPECT_EQ(gallery.requests("POST", kCreatePath).size(), 4u);
    ASSERT_FALSE(host_requests("POST").empty());
    // The lowest 64-bit value must go out digit for digit, with no clamping on the way.
    EXPECT_EQ(host_requests("POST").back().header("AuthorizationExpire"), "-9223372036854775808");
    EXPECT_EQ(status(1), "uploading");
}

TEST(CredentialsLapsing, HoldsAnyPairOfSixtyFourBitValuesWithoutOverflow) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    const std::int64_t now = 1'765'000'000;
    struct Case {
        std::int64_t expire, now;
        bool lapsing;
    };
    // The line lies at 300 seconds: 299 left counts as lapsing, 300 does not. The extremes catch
    // both simple formulas: `expire - now` overflows for {0, lo}, where the result would be 2^63,
    // and `now + 300` overflows whenever now is hi.
    const std::vector<Case> cases = {
        {lo, now, true},       {hi, now, false},        {now + 299, now, true}, {now + 300, now, false},
        {now - 5, now, true},  {lo, hi, true},          {hi, lo, false},        {0, lo, false},
        {-1, hi, true},        {hi, hi, true},          {lo, lo, true},
    };
    for (const auto& c : cases) EXPECT_EQ(credentials_lapsing(c.expire, c.now), c.lapsing) << c.expire << " at " << c.now;
}

TEST_F(VideoWorld, AVideoReadyAtCreationSendsNothingToTheHost) {
    add("clip.mp4", "tiny");
    create();
    gallery.set("video_create_status", "ready");
    ASSERT_EQ(publish(0), VideoOutcome::settled);
    EXPECT_EQ(status(0), "ready");
    EXPECT_TRUE(host_requests("POST").empty());
    EXPECT_TRUE(host_requests("PATCH").empty());
    // A video that is ready at creation also marks the job as visible, although nothing was
    // uploaded.
    EXPECT_TRUE(f.store->job(f.job.id)->first_visible_at.has_value());
}

TEST_F(VideoWorld, AFailedVideoIsRetriedOnceAndARetryThatFailsStoresItsReason) {
    add("clip.mp4", "tiny");
    create();
    gallery.set("video_create_status", "failed");
    // Only the first retry gets this prepared answer; the second publish below is answered by the
    // fake itself.
    gallery.reply("POST", "/api/publish/galleries/g1/videos/vid-1/retry",
                  Reply::json(200, R"({"video":{"id":"vid-1","status":"failed","error":"Codec not supported"}})"));
    ASSERT_EQ(publish(0), VideoOutcome::settled);
    EXPECT_EQ(video(0), "failed|Codec not supported||0|");
    EXPECT_EQ(gallery.requests("POST", "/api/publish/galleries/g1/videos/vid-1/retry").size(), 1u);

    // A retry that takes the video again starts a new upload.
    ASSERT_TRUE(f.store->set_video_status(f.job.id, 0, "pending", std::nullopt));
    // The gallery still reports the video as failed on creation, so this call goes through the
    // retry again, which brings the count to two, one per call.
    ASSERT_EQ(publish(0), VideoOutcome::settled);
    EXPECT_EQ(status(0), "processing");
    EXPECT_EQ(gallery.requests("POST", "/api/publish/galleries/g1/videos/vid-1/retry").size(), 2u);
}

TEST_F(VideoWorld, APlanRefusalHoldsEveryWaitingVideoOfTheJob) {
    add("a.mp4", "a");
    add("b.mp4", "b");
    add("c.mp4", "c");
    create();
    ASSERT_TRUE(f.store->set_video_status(f.job.id, 1, "uploading", std::nullopt));
    ASSERT_TRUE(f.store->set_video_status(f.job.id, 2, "processing", std::nullopt));
    gallery.set("video_refusal", "plan");
    // Only the first video is published, yet the second is held too, although it was already
    // marked uploading. The third is past its upload and keeps its status.
    ASSERT_EQ(publish(0), VideoOutcome::settled);
    const std::string held = "plan|Videos need the Studio plan.|" + gallery.base() + "/studio/settings/plan?for=video|0|";
    EXPECT_EQ(video(0), held);
    EXPECT_EQ(video(1), held);
    EXPECT_EQ(status(2), "processing");
}

TEST_F(VideoWorld, SettlingAStatusAndARefusal) {
    add("clip.mp4", "x");
    create();
    using Kind = folio::VideoError::Kind;
    struct StatusCase {
        std::string word;
        std::optional<std::string> error;
        std::string stored;
    };
    const std::vector<StatusCase> statuses = {
        {"processing", "ignored", "processing|||0|"},
        {"ready", std::nullopt, "ready|||0|"},
        {"failed", "Bad codec", "failed|Bad codec||0|"},
        {"failed", std::nullopt, "failed|VuskFolio couldn't process this video||0|"},
        {"queued", std::nullopt, "failed|VuskFolio reported an unexpected video state (queued)||0|"},
    };
    // All cases run on the same row without a reset, so they also show that a reason from one case
    // does not survive into the next: "Bad codec" is replaced by the general text when no error is
    // given.
    for (const auto& c : statuses) {
        auto outcome = settle_status(*f.store, f.job.id, 0, c.word, c.error);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, VideoOutcome::settled);
        EXPECT_EQ(video(0), c.stored) << c.word;
    }
    struct RefusalCase {
        folio::VideoError refusal;
        VideoOutcome outcome;
        std::string stored;
    };
    const std::vector<RefusalCase> refusals = {
        {folio::VideoError::of(Kind::Unreachable), VideoOutcome::try_later, "pending|||0|"},
        {folio::VideoError::of(Kind::PlanRequired, "Upgrade", "https://x/studio/p"), VideoOutcome::settled,
         "plan|Upgrade|https://x/studio/p|0|"},
        {folio::VideoError::of(Kind::NotEnabled, "Off"), VideoOutcome::settled, "off|Off||0|"},
        {folio::VideoError::of(Kind::SignedOut), VideoOutcome::settled,
         "failed|Your VuskFolio connection has ended. Sign in again, then retry.||0|"},
        {folio::VideoError::of(Kind::NotFound, "Gone"), VideoOutcome::settled, "failed|Gone||0|"},
        {folio::VideoError::of(Kind::Refused, "No"), VideoOutcome::settled, "failed|No||0|"},
    };
    // The row is reset before each case because an unreachable service must leave it as it was,
    // which can only be seen from a known start.
    for (const auto& c : refusals) {
        ASSERT_TRUE(f.store->lock()->execute(
            "UPDATE files SET video_status = 'pending', video_error = NULL, video_upgrade_url = NULL"));
        auto outcome = settle_refusal(*f.store, f.job.id, 0, c.refusal);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, c.outcome) << c.stored;
        EXPECT_EQ(video(0), c.stored);
    }
}

// The video worker of a pass: an unreachable service sets the offline flag and the same video is
// asked again until it settles.
TEST_F(VideoWorld, TheVideoWorkerWaitsOfflineAndCallsAgain) {
    add("clip.mp4", testkit::seeded_bytes(kMiB, 12));
    create();
    // Two failures, after which the fake answers normally, make the three create requests counted
    // below.
    for (int i = 0; i < 2; ++i) gallery.reply("POST", kCreatePath, Reply::json(503, "{}"));
    auto [tx, rx] = channel<FileId>();
    auto p = pass();
    std::atomic<bool> seen_offline{false};
    std::atomic<bool> done{false};
    // The offline flag is cleared again before the worker returns, so a second thread has to watch
    // for it while the worker runs.
    std::thread watch([&] {
        while (!done) {
            if (control->offline) seen_offline = true;
            std::this_thread::sleep_for(1ms);
        }
    });
    tx.send(0);
    // Dropping the sender closes the channel, so the worker returns after this one video instead
    // of waiting for more.
    tx.reset();
    auto worked = video_worker(p, rx);
    // The watcher is ended and joined before any ASSERT, because returning with a thread still
    // joinable would terminate the whole test program.
    done = true;
    watch.join();
    ASSERT_TRUE(worked) << worked.error().display();
    EXPECT_TRUE(seen_offline.load());
    EXPECT_FALSE(control->offline.load());
    EXPECT_EQ(gallery.requests("POST", kCreatePath).size(), 3u);
    EXPECT_EQ(status(0), "processing");
}

}  // namespace
}  // namespace vedeve::pipeline
