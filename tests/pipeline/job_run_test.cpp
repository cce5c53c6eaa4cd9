// A stored job run end to end over real files: passes, copy workers, pause and stop, retry, the
// card and read-back checks, crashes, and the runner's final status.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "copy/copy.hpp"
#include "cull/decode_photo.hpp"
#include "cull/engine.hpp"
#include "fakes/app_fakes.hpp"
#include "fakes/folio_fake.hpp"
#include "media/preview.hpp"
#include "models/manager.hpp"
#include "pipeline/job_fixture.hpp"
#include "pipeline/not_built.hpp"
#include "pipeline/pass.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/runner.hpp"
#include "util/http.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::JobFixture;

std::string hash_of(const fs::path& p) {
    auto h = copy::hash_file(p);
    return h ? *h : h.error().display();
}

// Builds a new environment for each run over the same store and hooks, so a second run continues
// from the stored state as a relaunch would.
Result<void> run(JobFixture& f, const std::shared_ptr<Control>& control) { return run_job(f.env(), control, f.job.id); }

std::string error_of(const Result<void>& r) { return r ? "ok" : r.error().display(); }

// Waits (up to 5 s) until `done` holds.
template <class F>
bool eventually(F done) {
    // Five hundred waits of 10 ms make the 5 s, with one last check after the final wait.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(JobRun, TwoHundredFilesToThreeDestinationsAllVerified) {
    JobFixture f(3);
    // These 99 pairs are 198 files. The video and the hidden file below bring them to 200, and
    // three destinations make 600 copies.
    for (int i = 0; i < 99; ++i) {
        const std::string n = std::to_string(1000 + i);
        // The padding grows with `i`, so lengths differ from file to file and the contents do too.
        f.add("DCIM/100CANON/IMG_" + n + ".CR3", "raw " + n + std::string(static_cast<std::size_t>(i * 37), 'r'));
        f.add("DCIM/100CANON/IMG_" + n + ".JPG", "jpeg " + n + std::string(static_cast<std::size_t>(i * 11), 'j'));
    }
    f.add("DCIM/100CANON/MVI_0001.MP4", std::string(5 * 1024 * 1024 + 17, 'v'));  // more than one chunk
    f.add(".hidden", "hidden");
    f.create();
    auto control = f.control();
    ASSERT_EQ(error_of(run(f, control)), "ok");
    EXPECT_EQ(f.status(), "complete");
    EXPECT_FALSE(control->running);
    EXPECT_EQ(f.count_copies("verified"), 600);
    auto timing = f.store->job_timing(f.job.id);
    ASSERT_TRUE(timing);
    EXPECT_GT(timing->first, 0);
    for (const auto& file : f.files) {
        // Hashed from disk after the run, so the comparison does not rely on what the run
        // recorded.
        const auto source_hash = hash_of(f.source / file.rel_path);
        for (std::size_t d = 0; d < 3; ++d) EXPECT_EQ(hash_of(f.target(d, file.rel_path)), source_hash) << file.rel_path;
    }
    std::uint64_t total = 0;
    for (const auto& file : f.files) total += file.size;
    // The counter is kept per destination in bytes, so each must reach the full size of the
    // source.
    for (std::size_t d = 0; d < 3; ++d) EXPECT_EQ(control->copied(d).load(), total);
}

// A pause while the files in flight are held mid-copy: every one of them (the first and the small
// ones beside it) finishes and is recorded, nothing new starts; a stop leaves the rest pending.
TEST(JobRun, PauseLetsTheFilesInFlightFinishAndStartsNothingNewThenStopLeavesTheRestPending) {
    JobFixture f(1);
    for (int i = 0; i < 8; ++i) f.add("IMG_" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
    f.create();
    auto control = f.control();
    std::promise<void> reached;
    std::promise<void> let_go;
    // Shared, because several copy threads wait on the same release.
    std::shared_future<void> go = let_go.get_future().share();
    std::atomic<int> source_opens{0};
    std::atomic<bool> first{true};
    f.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        // Opens on the destination also pass through this hook; those are let through uncounted.
        if (p.parent_path() != f.source) return std::nullopt;
        ++source_opens;
        // Setting a promise twice throws, so the exchange lets just the first thread do it.
        if (first.exchange(false)) reached.set_value();
        // Every copy that started waits here until after the pause, so the window stays full and
        // no copy can end (and make room for another) before the pause lands.
        go.wait();
        return std::nullopt;
    };
    auto running = std::async(std::launch::async, [&] { return run(f, control); });
    reached.get_future().wait();
    // The pause must be in place before the held copies are released, or a finished copy could
    // make room for a new one.
    control->pause();
    let_go.set_value();
    // Equal counts mean that each copy that opened its source has also been verified.
    ASSERT_TRUE(eventually([&] { return f.count_copies("verified") == source_opens.load(); }));
    // Time for a wrongly started copy to show up in the counts below.
    std::this_thread::sleep_for(100ms);
    const int started = source_opens.load();
    // How many copies had started when the pause landed depends on timing; the window of four sets
    // the upper bound. That is also why file 7, the last of eight, must still be pending.
    EXPECT_GE(started, 1);
    EXPECT_LE(started, 4);
    EXPECT_EQ(f.count_copies("verified"), started);
    EXPECT_EQ(f.copy_status(0, 0), "verified");
    EXPECT_EQ(f.copy_status(7, 0), "pending");
    control->stop();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_of(running.get()), "ok");
    EXPECT_EQ(source_opens.load(), started);
    EXPECT_EQ(f.status(), "stopped");
    // With three started, for example, five stay pending.
    EXPECT_EQ(f.count_copies("pending"), 8 - started);
    EXPECT_FALSE(control->running);
}

// A relaunched job paused before its runner wrote its first status: the stored status says
// paused while the workers wait, and a resume goes on to the end.
TEST(JobRun, APauseThatCameBeforeTheRunnerStartedIsTheStoredStatus) {
    JobFixture f(1);
    for (int i = 0; i < 3; ++i) f.add("IMG_" + std::to_string(i) + ".JPG", "photo " + std::to_string(i));
    f.create();
    // Gives the runner's first status write something to change, so the wait below can tell that
    // it has happened.
    ASSERT_TRUE(f.store->set_job_status(f.job.id, "stopped"));
    auto control = f.control();
    control->pause();
    auto running = std::async(std::launch::async, [&] { return run(f, control); });
    ASSERT_TRUE(eventually([&] { return f.status() != "stopped"; }));
    EXPECT_EQ(f.status(), "paused");
    // The workers get time to go wrong here: copying in spite of the pause would show in the count
    // below.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(f.status(), "paused");
    EXPECT_EQ(f.count_copies("verified"), 0);

    // What the resume command does: the flag, then the live status.
    control->resume();
    ASSERT_TRUE(f.store->set_live_status(f.job.id, "running"));
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_of(running.get()), "ok");
    EXPECT_EQ(f.status(), "complete");
    EXPECT_EQ(f.count_copies("verified"), 3);
}

// Small files are copied side by side, at most four at once, so their flushes overlap; a file that
// would take the bytes in flight past 8 MiB waits for the others and is copied alone. Every source
// read is held until the test lets go, so the opens seen are the copies in flight.
TEST(JobRun, SmallFilesCopySideBySideAndALargeOneAlone) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
        // How many source files are open at once while none of the copies can finish.
        int opens_while_first_held;
    };
    const Case cases[] = {
        {"six small files: four in flight", {10, 10, 10, 10, 10, 10}, 4},
        {"a large file after a small one waits", {10, 9 << 20, 10}, 1},
        {"small files up to 8 MiB together", {10, 3 << 20, 3 << 20, 3 << 20}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JobFixture f(1);
        // Each file is filled with its own letter, so a mix-up between copies running side by side
        // would change a hash.
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            f.add("IMG_" + std::to_string(i) + ".JPG", std::string(c.sizes[i], static_cast<char>('a' + i)));
        f.create();
        std::promise<void> let_go;
        std::shared_future<void> go = let_go.get_future().share();
        std::atomic<int> source_opens{0};
        f.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
            if (p.parent_path() != f.source) return std::nullopt;
            ++source_opens;
            go.wait();
            return std::nullopt;
        };
        auto control = f.control();
        auto running = std::async(std::launch::async, [&] { return run(f, control); });
        // First at least the expected number, then a short wait, then exactly that number: the
        // wait gives a copy too many the time to appear.
        ASSERT_TRUE(eventually([&] { return source_opens.load() >= c.opens_while_first_held; }));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(source_opens.load(), c.opens_while_first_held);
        let_go.set_value();
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(error_of(running.get()), "ok");
        EXPECT_EQ(f.count_copies("verified"), static_cast<int>(c.sizes.size()));
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const std::string rel = "IMG_" + std::to_string(i) + ".JPG";
            EXPECT_EQ(hash_of(f.target(0, rel)), hash_of(f.source / rel)) << rel;
        }
    }
}

TEST(JobRun, ARetryAskedDuringThePassRunsOneMorePassAndCompletes) {
    JobFixture f(1);
    f.add("A.JPG", "a");
    f.add("B.JPG", "b");
    f.create();
    auto control = f.control();
    std::atomic<int> opens_of_b{0};
    // The first read of B fails as a failing card would; the user asks for a retry meanwhile.
    f.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        // The test for B comes first, so opens of other files are not counted. From its second
        // open on, B is read normally.
        if (p != f.source / "B.JPG" || ++opens_of_b > 1) return std::nullopt;
        // Set while the first pass is still at work, and before its copy of B has failed. The lock
        // lasts for this statement alone.
        control->next_pass.lock()->retry = true;
        return EIO;
    };
    ASSERT_EQ(error_of(run(f, control)), "ok");
    // One open failed in the first pass and one succeeded in the second, so B was tried again
    // without a new run.
    EXPECT_EQ(opens_of_b.load(), 2);
    EXPECT_EQ(f.copy_status(1, 0), "verified");
    EXPECT_EQ(f.status(), "complete");
    EXPECT_TRUE(control->next_pass.lock()->finishing);
}

TEST(JobRun, ACardThatReadsDifferentlyGetsTheCardMessage) {
    JobFixture f(1);
    f.add("A.JPG", "a");
    f.create();
    // Stands for the result of an earlier read. The file's real hash differs, so the copy is
    // refused, and the message quotes the first eight digits of this one.
    ASSERT_TRUE(f.store->record_source_hash(f.job.id, 0, "89abcdef0123456789abcdef01234567"));
    ASSERT_EQ(error_of(run(f, f.control())), "ok");
    EXPECT_EQ(f.copy_status(0, 0), "failed");
    auto err = f.store->lock()->query_value<std::string>(
        "SELECT error FROM copies WHERE job_id = ?1 AND file_id = 0", f.job.id);
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, "Card returned different data than an earlier read (89abcdef\u2026) \u2014 the card may be failing");
    EXPECT_EQ(f.status(), "attention");
}

// Every file below `root` whose name ends ".vuskpart".
std::vector<fs::path> temporaries_below(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().ends_with(".vuskpart")) out.push_back(e.path());
    return out;
}

TEST(JobRun, ACardReadThatDisagreesLeavesNothingUnderTheTargetNameAndARetryCompletes) {
    JobFixture f(2);
    f.add("A.JPG", "the photo as shot");
    f.create();
    // The card gives other bytes on the second of the two reads of A (one read per destination),
    // once the first read's hash is on record.
    std::atomic<int> reads_of_a{0};
    f.fs.on_read = [&](const fs::path& p, char* buf, std::size_t n) {
        // The read that returns nothing at the end of the file is not counted, so each destination
        // accounts for one read of this short file.
        if (p != f.source / "A.JPG" || n == 0 || ++reads_of_a != 2) return;
        // The altered read waits for the good one to be recorded. Without this the altered bytes
        // could be recorded first, and the good copy would be the one refused.
        EXPECT_TRUE(eventually([&] {
            auto first = f.store->source_hash(f.job.id, 0);
            return first && first->has_value();
        }));
        // One flipped bit keeps the length the same, so the hash alone can reveal it.
        buf[0] ^= 1;
    };
    ASSERT_EQ(error_of(run(f, f.control())), "ok");
    ASSERT_EQ(reads_of_a.load(), 2);
    // Either destination may be the one that reads second, so the failed copy shows which it was.
    const std::size_t bad = f.copy_status(0, 0) == "failed" ? 0 : 1;
    EXPECT_EQ(f.copy_status(0, static_cast<std::int64_t>(1 - bad)), "verified");
    ASSERT_EQ(f.copy_status(0, static_cast<std::int64_t>(bad)), "failed");
    auto err = f.store->lock()->query_value<std::string>("SELECT error FROM copies WHERE file_id = 0 AND dest_idx = ?1",
                                                         static_cast<std::int64_t>(bad));
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->starts_with("Card returned different data than an earlier read (")) << *err;
    // The refused copy must leave neither the final name nor its temporary file behind.
    EXPECT_FALSE(fs::exists(f.target(bad, "A.JPG")));
    EXPECT_TRUE(temporaries_below(f.destinations[bad]).empty());
    EXPECT_EQ(f.status(), "attention");

    // The card reads consistently again: the retry completes with the right bytes on both drives.
    f.fs.on_read = nullptr;
    // Failed copies are not taken up by a new run until they are reset. The hash on record comes
    // from the unaltered read, so the retry can match it.
    ASSERT_TRUE(f.store->reset_failed(f.job.id));
    ASSERT_EQ(error_of(run(f, f.control())), "ok");
    EXPECT_EQ(f.copy_status(0, static_cast<std::int64_t>(bad)), "verified");
    for (std::size_t d = 0; d < 2; ++d) EXPECT_EQ(hash_of(f.target(d, "A.JPG")), hash_of(f.source / "A.JPG")) << d;
    EXPECT_EQ(f.status(), "complete");
}

TEST(JobRun, AReadBackMismatchLeavesNoFileUnderTheTargetNameAndARetrySucceeds) {
    JobFixture f(1);
    f.add("A.JPG", "the photo");
    f.create();
    const auto target = f.target(0, "A.JPG");
    // The hook touches reads of the finished target and not of the source, so the copy itself goes
    // well and the check after writing fails.
    f.fs.on_read = [&](const fs::path& p, char* buf, std::size_t n) {
        if (p == target && n > 0) buf[0] ^= 1;
    };
    ASSERT_EQ(error_of(run(f, f.control())), "ok");
    EXPECT_EQ(f.copy_status(0, 0), "failed");
    auto err = f.store->lock()->query_value<std::string>("SELECT error FROM copies WHERE file_id = 0");
    EXPECT_EQ(err ? *err : err.error().display(), "Checksum mismatch after write");
    // A file that failed its check must not stay under a name that looks like a good backup.
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(f.status(), "attention");

    f.fs.on_read = nullptr;
    ASSERT_TRUE(f.store->reset_failed(f.job.id));
    ASSERT_EQ(error_of(run(f, f.control())), "ok");
    EXPECT_EQ(f.copy_status(0, 0), "verified");
    EXPECT_EQ(hash_of(target), hash_of(f.source / "A.JPG"));
    EXPECT_EQ(f.status(), "complete");
}

TEST(JobRun, ACrashedCopyTaskStopsTheJobLeavesTheCopyPendingAndReportsJobError) {
    JobFixture f(2);
    f.add("A.JPG", "a");
    f.add("B.JPG", "b");
    f.create();
    f.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        // An exception, unlike a returned errno, is not an ordinary copy failure: it ends the
        // whole job and marks no copy as failed.
        if (p == f.source / "B.JPG") throw std::runtime_error("source exploded");
        return std::nullopt;
    };
    auto control = f.control();
    testkit::TestApp app;
    // Wraps the run and turns its error into a "job-error" event, where `run_job` would just
    // return it.
    run_job_task(*app.app, f.env(), control, f.job.id);
    auto events = app.emitter->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "job-error");
    EXPECT_EQ(json::write(events[0].payload),
              R"({"jobId":"0123456789abcdef0123456789abcdef","message":"Copy task crashed: source exploded"})");
    EXPECT_TRUE(control->stopped);
    EXPECT_FALSE(control->running);
    EXPECT_EQ(f.status(), "stopped");
    // Pending and not failed, so a later run takes these copies up without a reset.
    EXPECT_EQ(f.copy_status(1, 0), "pending");
    EXPECT_EQ(f.copy_status(1, 1), "pending");
}

TEST(JobRun, ACrashedWorkerStopsTheJob) {
    JobFixture f(2);
    f.add("A.JPG", "a");
    f.create();
    f.fs.on_stat = [&](const fs::path& p) {
        // Thrown when the drive's own folder is looked at, which is outside the copy of a file;
        // hence the worker is named in the message and not a copy task.
        if (p == fs::path(f.destinations[1])) throw std::runtime_error("drive table corrupt");
    };
    auto control = f.control();
    EXPECT_EQ(error_of(run(f, control)), "Worker crashed: drive table corrupt");
    EXPECT_EQ(f.status(), "stopped");
    EXPECT_EQ(f.copy_status(0, 1), "pending");
}

TEST(JobRun, AStoreErrorAtTheStartStillLeavesTheJobStoppedAndNotRunning) {
    JobFixture f(1);
    f.add("A.JPG", "a");
    f.create();
    // The trigger refuses the change to "running" and lets others pass, so the runner can still
    // store "stopped" after its first write failed. Starting from "queued" makes that last write
    // visible.
    ASSERT_TRUE(f.store->lock()->execute_batch(
        "CREATE TRIGGER no_run BEFORE UPDATE OF status ON jobs WHEN NEW.status = 'running' "
        "BEGIN SELECT RAISE(ABORT, 'the disk is gone'); END;"
        "UPDATE jobs SET status = 'queued'"));
    auto control = f.control();
    EXPECT_EQ(error_of(run(f, control)), "the disk is gone");
    EXPECT_FALSE(control->running);
    EXPECT_EQ(f.status(), "stopped");
}

TEST(JobRun, ASelectsDestinationGetsNoCopyWorker) {
    JobFixture f(2);
    f.add("A.JPG", "a");
    // Roles go by position, so drive0 takes every file and drive1 just the selects.
    f.job.roles = {db::DestinationRole::Full, db::DestinationRole::Selects};
    f.create();
    ASSERT_EQ(error_of(run(f, f.control())), "ok");
    EXPECT_EQ(f.copy_status(0, 0), "verified");
    EXPECT_EQ(f.copy_status(0, 1), "pending");
    EXPECT_FALSE(fs::exists(f.target(1, "A.JPG")));
    // The copy still pending on the selects drive does not keep the job from being complete.
    EXPECT_EQ(f.status(), "complete");
}

// Review mode: the pass waits after copying until nothing waits for approval; an approval reaches
// the running pass's upload queue through the control.
TEST(JobRun, ReviewModeWaitsForApprovals) {
    fakes::FolioFake gallery;
    JobFixture f(1);
    f.add("A.JPG", "a");
    f.job.gallery = std::make_pair(std::string("g1"), std::string("Gallery"));
    f.job.review = true;
    f.create();
    const auto preview = preview_file(f.dir / "previews", f.job.id, 0);
    testkit::write_file(preview, "jpeg");
    // A preview made by hand and marked done gives the later upload a file to send without
    // depending on the one-byte photo being readable.
    ASSERT_TRUE(f.store->set_preview(f.job.id, 0, "done", preview.string(), std::nullopt));
    auto env = f.env();
    env->server = gallery.base();
    env->token = "tok-1";
    env->http = std::make_shared<const http::Client>();
    auto control = f.control();
    auto running = std::async(std::launch::async, [&] { return run_job(env, control, f.job.id); });
    ASSERT_TRUE(eventually([&] { return f.copy_status(0, 0) == "verified"; }));
    // Copying is over by now, so a run that has not returned is waiting for the approval.
    EXPECT_EQ(running.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(gallery.publishes().empty());

    // The approval goes in three steps: the stored status, the file's id into the running pass's
    // queue, then the wake-up. Waking first could let the pass find nothing waiting and end
    // without the upload.
    ASSERT_TRUE(f.store->set_upload(f.job.id, 0, "pending", std::nullopt, std::nullopt));
    {
        // The inner block gives the lock back before the wake-up, so the runner can take it to
        // empty the slot.
        auto slot = control->review.lock();
        ASSERT_TRUE(slot->has_value());
        (*slot)->send(0);
    }
    control->approve();
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(error_of(running.get()), "ok");
    // The queue belongs to the pass, so it must be gone from the control when the pass ends.
    EXPECT_FALSE(control->review.lock()->has_value());
    auto upload = f.store->lock()->query_value<std::string>("SELECT upload_status || '|' || asset_id FROM files");
    // A NULL asset id would make the joined value NULL, so this also proves that the id was
    // stored.
    EXPECT_EQ(upload ? *upload : upload.error().display(), "done|asset-1");
    EXPECT_EQ(gallery.publishes().size(), 1u);
    EXPECT_EQ(f.status(), "complete");
}

TEST(JobRun, LaterSubsystemsAnswerNotBuiltPerFileAndCopyingGoesOn) {
    JobFixture f(1);
    // Added before `create()` and `control()`, so both the stored job and the control count it as
    // destination 1.
    f.destinations.push_back("cloud:dropbox?folder=abc&label=Backups");
    f.add("A.JPG", "a");
    f.add("B.MP4", "b");
    f.job.cull = true;
    f.job.gallery = std::make_pair(std::string("g1"), std::string("Gallery"));
    f.create();
    auto env = f.env();
    env->cull = cull::Cull::create(models::Manager::create(f.dir / "models"), {});
    ASSERT_EQ(error_of(run_job(env, f.control(), f.job.id)), "ok");
    EXPECT_EQ(f.copy_status(0, 0), "verified");
    EXPECT_EQ(f.copy_status(1, 0), "verified");
    // The cloud copy fails by itself while both files still reach the local drive.
    EXPECT_EQ(f.copy_status(0, 1), "failed");
    auto files = f.store->files(f.job.id);
    ASSERT_TRUE(files);
    EXPECT_EQ((*files)[0].preview_status, "failed");
    EXPECT_EQ((*files)[0].cull_status, "failed");
    auto errors = f.store->lock()->query_value<std::string>(
        "SELECT preview_error || '|' || cull_error FROM files WHERE id = 0");
    // The preview is rendered and the photo analysed now: a one-byte "photo" fails both with the
    // codec's own text, read from the working copy.
    const auto codec = media::render_preview((f.source / "A.JPG").string(), media::Kind::Jpeg, 2048, 85, 0, 0);
    ASSERT_FALSE(codec);
    EXPECT_NE(codec.error().display(), kNotBuilt);
    const auto decoded = cull::decode_photo(f.target(0, "A.JPG").string(), media::Kind::Jpeg);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().display(), kNotBuilt);
    EXPECT_EQ(errors ? *errors : errors.error().display(), codec.error().display() + "|" + decoded.error().display());
    // One failed copy is enough for this status, even with each local copy verified.
    EXPECT_EQ(f.status(), "attention");
}

}  // namespace
}  // namespace vedeve::pipeline
