// The cull scorer and the cull-progress emitter, run in-process over a real job store with short
// injected periods. Each loop reports every wait it finishes through its stop hook, so the tests
// wait for whole turns instead of sleeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cull/cull_media.hpp"
#include "cull/decode_photo.hpp"
#include "cull/loops.hpp"
#include "util/sync.hpp"

using namespace vedeve;
using namespace vedeve::culltest;
using namespace std::chrono_literals;

namespace {

// Counts a loop's turns (finished waits) and ends the loop on request.
class Turns {
public:
    bool after_wait() {
        std::lock_guard lock(m_);
        ++turns_;
        cv_.notify_all();
        return quit_;
    }
    // Waits until `n` more turns have passed (at most `limit`).
    bool pass(int n, util::Clock::duration limit = 60s) {
        std::unique_lock lock(m_);
        const int until = turns_ + n;
        return cv_.wait_for(lock, limit, [&] { return turns_ >= until; });
    }
    void quit() {
        std::lock_guard lock(m_);
        quit_ = true;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int turns_ = 0;
    bool quit_ = false;
};

// The emitter over `store`, with its own "finished" signal, recording its events.
class Emitter {
public:
    explicit Emitter(db::Store& store) : store_(store) {}
    void start(util::Clock::duration period) {
        cull::EmitterLoop loop;
        loop.period = period;
        loop.finished = &finished;
        loop.emit = [this](const std::string& id) {
            std::lock_guard lock(m_);
            events_.push_back(id);
        };
        loop.stop = [this] { return turns.after_wait(); };
        thread_ = std::thread([this, loop] { cull::emit_loop(store_, loop); });
    }
    ~Emitter() {
        if (!thread_.joinable()) return;
        turns.quit();
        finished.notify_one();
        thread_.join();
    }
    std::vector<std::string> events() {
        std::lock_guard lock(m_);
        auto sorted = events_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
    // Waits (at most 60 s) until at least `n` events came.
    bool events_reach(std::size_t n) {
        for (int i = 0; i < 6000; ++i) {
            if (events().size() >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    util::Notify finished;
    Turns turns;

private:
    db::Store& store_;
    std::mutex m_;
    std::vector<std::string> events_;
    std::thread thread_;
};

using Ids = std::vector<std::string>;

struct EmitterStore : StoreDir, ::testing::Test {
    void write(const std::string& id, int photos) {
        testkit::CullJob job(id);
        for (int i = 0; i < photos; ++i) job.photo("IMG_" + std::to_string(i) + ".JPG").pending().no_signals();
        job.write(*store);
    }
    void status(const std::string& id, std::int64_t file, const std::string& s) {
        ASSERT_TRUE(store->set_cull_status(id, file, s, std::nullopt));
    }
};

}  // namespace

TEST_F(EmitterStore, AnAnalysedPhotoGivesOneEventAtTheNextPollAndUnchangedCountsNone) {
    write("j1", 2);
    write("j2", 2);
    Emitter emitter(*store);
    emitter.start(10ms);
    ASSERT_TRUE(emitter.turns.pass(3));
    // The first poll records every job silently.
    EXPECT_EQ(emitter.events(), Ids{});
    status("j1", 0, "done");
    ASSERT_TRUE(emitter.turns.pass(5));
    EXPECT_EQ(emitter.events(), Ids{"j1"});
    // A judged photo moves the second count; a photo going back moves the first one down.
    exec("UPDATE files SET judge_status = 'done' WHERE job_id = 'j2' AND id = 1");
    ASSERT_TRUE(emitter.turns.pass(5));
    EXPECT_EQ(emitter.events(), (Ids{"j1", "j2"}));
    status("j1", 0, "pending");
    ASSERT_TRUE(emitter.turns.pass(5));
    EXPECT_EQ(emitter.events(), (Ids{"j1", "j1", "j2"}));
}

TEST_F(EmitterStore, FinishedGivesOneEventPerCullingJobAndNoneAtTheNextPolls) {
    write("j1", 1);
    write("j2", 1);
    testkit::CullJob off("j3");
    off.photo("A.JPG");
    off.cull_off().write(*store);
    Emitter emitter(*store);
    emitter.start(10ms);
    ASSERT_TRUE(emitter.turns.pass(2));
    emitter.finished.notify_one();
    ASSERT_TRUE(emitter.events_reach(2));
    ASSERT_TRUE(emitter.turns.pass(5));
    EXPECT_EQ(emitter.events(), (Ids{"j1", "j2"}));
}

TEST_F(EmitterStore, TwoSignalsWhileItIsBusyEndOneWait) {
    write("j1", 1);
    Emitter emitter(*store);
    // Both sends come while nobody waits (as during a poll): one wake-up is kept for the next wait.
    emitter.finished.notify_one();
    emitter.finished.notify_one();
    // An hour's period: only a signal ends a wait.
    emitter.start(1h);
    ASSERT_TRUE(emitter.events_reach(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(emitter.events(), Ids{"j1"});
    // A signal while it waits ends that wait at once.
    emitter.finished.notify_one();
    ASSERT_TRUE(emitter.events_reach(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(emitter.events(), (Ids{"j1", "j1"}));
}

TEST_F(EmitterStore, NewJobsAndJobsTurnedOnAgainAreRecordedWithoutAnEvent) {
    write("j1", 2);
    Emitter emitter(*store);
    emitter.start(10ms);
    ASSERT_TRUE(emitter.turns.pass(3));
    write("j2", 2);
    ASSERT_TRUE(emitter.turns.pass(5));
    exec("UPDATE jobs SET cull = 0 WHERE id = 'j1'");
    ASSERT_TRUE(emitter.turns.pass(5));
    status("j1", 0, "done");
    ASSERT_TRUE(emitter.turns.pass(5));
    exec("UPDATE jobs SET cull = 1 WHERE id = 'j1'");
    ASSERT_TRUE(emitter.turns.pass(5));
    EXPECT_EQ(emitter.events(), Ids{});
    // From then on its changes count again.
    status("j1", 1, "done");
    ASSERT_TRUE(emitter.turns.pass(5));
    EXPECT_EQ(emitter.events(), Ids{"j1"});
}

namespace {

// The scorer over an analysis job, with a switch for "a copy job runs".
struct Scorer : AnalysisJob, ::testing::Test {
    std::atomic<bool> job_running{false};
    Turns turns;
    std::thread thread;

    void start(util::Clock::duration period = 1h) {
        cull::ScorerLoop loop;
        loop.period = period;
        loop.job_running = [this] { return job_running.load(); };
        loop.stop = [this] { return turns.after_wait(); };
        thread = std::thread([this, loop] { cull::score_loop(*store, *cull, previews, *manager, loop); });
    }
    void TearDown() override {
        if (!thread.joinable()) return;
        turns.quit();
        manager->signal();
        thread.join();
    }
    // Wakes the loop with change signals until it has looked (and run its pass); a signal sent
    // before the loop first waits is not seen, so it is sent again.
    bool wake() {
        for (int i = 0; i < 3000; ++i) {
            manager->signal();
            if (turns.pass(1, 20ms)) return true;
        }
        return false;
    }
    std::string status_of(const std::string& job_id, std::int64_t id) {
        return value<std::string>("SELECT cull_status || COALESCE(' ' || cull_error, '') FROM files WHERE job_id = '" +
                                  job_id + "' AND id = " + std::to_string(id));
    }
    std::int64_t signals_rows() { return value("SELECT COUNT(*) FROM cull_signals WHERE embedding IS NOT NULL"); }
};

}  // namespace

TEST_F(Scorer, WaitingPhotosWaitForTheModelAndAPassRunsAtItsReadySignal) {
    const auto png = cull_media() / "shoot" / "small.png";
    add("a.png", png, media::Kind::Image).status("waiting_model");
    add("b.png", png, media::Kind::Image).status("waiting_model");
    job.write(*store);
    start();
    // Not ready: the loop looks and leaves them.
    ASSERT_TRUE(wake());
    EXPECT_EQ(status_of("j1", 0), "waiting_model");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cull_signals"), 0);
    // Ready: a change signal starts a pass (the period is an hour). The loop may be between two
    // waits when the model turns ready, left over from wake()'s repeated signals, and that signal
    // is then spent on the wait it ends; so signals are sent until a pass has run.
    model_ready();
    for (int i = 0; i < 100 && status_of("j1", 1) != "done"; ++i) ASSERT_TRUE(wake());
    // A pass runs before the loop waits again: one more turn shows it ended.
    ASSERT_TRUE(wake());
    EXPECT_EQ(status_of("j1", 0), "done");
    EXPECT_EQ(status_of("j1", 1), "done");
    EXPECT_EQ(signals_rows(), 2);
}

TEST_F(Scorer, NoPassStartsWhileACopyJobRuns) {
    const auto png = cull_media() / "shoot" / "small.png";
    add("a.png", png, media::Kind::Image).status("waiting_model");
    job.write(*store);
    model_ready();
    job_running = true;
    start();
    ASSERT_TRUE(wake());
    ASSERT_TRUE(wake());
    EXPECT_EQ(status_of("j1", 0), "waiting_model");
    job_running = false;
    ASSERT_TRUE(wake());
    ASSERT_TRUE(wake());
    EXPECT_EQ(status_of("j1", 0), "done");
}

TEST_F(Scorer, APassFinishesDoneAndWaitingPhotosAndLeavesJobsWithoutCulling) {
    const auto png = cull_media() / "shoot" / "small.png";
    add("done_without_row.png", png, media::Kind::Image).status("done");
    add("gone.png", png, media::Kind::Image).status("waiting_model");
    add("waiting.png", png, media::Kind::Image).status("waiting_model");
    add("failed.png", png, media::Kind::Image).status("failed");
    add("pending.png", png, media::Kind::Image).status("pending");
    job.write(*store);
    fs::remove(on_drive("gone.png"));
    // A second job whose culling was turned off keeps its waiting photo.
    testkit::CullJob off("j2");
    off.destinations({drive.string()});
    off.photo("w.png").kind(media::Kind::Image).status("waiting_model").no_signals();
    off.write(*store);
    fs::create_directories(drive / "Cull j2");
    fs::copy_file(png, drive / "Cull j2" / "w.png");
    exec("UPDATE jobs SET cull = 0 WHERE id = 'j2'");
    model_ready();

    ASSERT_TRUE(cull::scorer_pass(*store, *cull, previews));
    EXPECT_EQ(status_of("j1", 0), "done");
    const auto gone = cull::decode_photo(on_drive("gone.png").string(), media::Kind::Image);
    ASSERT_FALSE(gone);
    EXPECT_EQ(status_of("j1", 1), "failed " + gone.error().display());
    EXPECT_EQ(status_of("j1", 2), "done");
    EXPECT_EQ(status_of("j1", 3), "failed");
    EXPECT_EQ(status_of("j1", 4), "pending");
    EXPECT_EQ(status_of("j2", 0), "waiting_model");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cull_signals WHERE job_id = 'j1' AND embedding IS NOT NULL"), 2);
    EXPECT_EQ(value("SELECT COUNT(*) FROM cull_signals WHERE job_id = 'j2'"), 0);
    EXPECT_TRUE(fs::exists(previews / "j1" / "cull" / "0.jpg"));
    // The job's cull has started; with a photo still pending it is not finished.
    EXPECT_EQ(value("SELECT cull_started_at IS NOT NULL AND cull_scored_at IS NULL FROM jobs WHERE id = 'j1'"), 1);
}

TEST_F(Scorer, AModelLostDuringThePassEndsItAtTheFirstPhotoWithoutAnEmbedding) {
    const auto png = cull_media() / "shoot" / "small.png";
    add("a.png", png, media::Kind::Image).status("done");
    add("b.png", png, media::Kind::Image).status("waiting_model");
    job.write(*store);
    model_ready();
    // The file on disk no longer matches its digest: the engine finds no model.
    fs::copy_file(onnx_models() / "dino_flat.onnx", manager->model_folder(models::DINOV2) / "model.onnx",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(cull::scorer_pass(*store, *cull, previews));
    // The first photo was stored without an embedding and keeps its status; the second waits.
    EXPECT_EQ(status_of("j1", 0), "done");
    EXPECT_EQ(column(0, "embedding"), "NULL");
    EXPECT_EQ(status_of("j1", 1), "waiting_model");
    EXPECT_EQ(value("SELECT COUNT(*) FROM cull_signals WHERE file_id = 1"), 0);
}

// A pass that fails is not swallowed: each is written to standard error with its cause and the
// number of failed passes so far, and the loop goes on.
TEST_F(Scorer, AFailedPassIsReportedWithItsCauseAndCounted) {
    const auto png = cull_media() / "shoot" / "small.png";
    add("a.png", png, media::Kind::Image).status("waiting_model");
    job.write(*store);
    model_ready();
    exec("ALTER TABLE jobs RENAME TO jobs_gone");
    ::testing::internal::CaptureStderr();
    start();
    // Each wake-up runs one pass before the loop waits again.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(wake());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cull scorer pass failed: "), std::string::npos) << err;
    EXPECT_NE(err.find("jobs"), std::string::npos) << "the cause is named: " << err;
    EXPECT_NE(err.find("(1 failed so far)"), std::string::npos) << err;
    EXPECT_NE(err.find("(2 failed so far)"), std::string::npos) << err;
}
