// The search indexer in-process: real threads, a real "search.db", the generated model stand-ins
// and generated photos, with the copy-job test and the 0.5 s poll replaced through the seams so
// no case waits for a real period. Events are read from a recording emitter.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <sstream>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "fakes/app_fakes.hpp"
#include "search/folders.hpp"
#include "search/indexer.hpp"
#include "search/search.hpp"
#include "support/media.hpp"
#include "support/search_models.hpp"
#include "support/testkit.hpp"
#include "util/runtime.hpp"

namespace fs = std::filesystem;
using namespace vedeve;
using namespace std::chrono_literals;

namespace {

// Runs real indexer threads over a temporary index and judges them by the "search-status" events,
// the rows and the thumbnail files they leave. A case fills the tables of a World, installs its
// hooks, calls start(), waits for the last state and then reads the results. Hooks have to be in
// place before start(), since the indexer thread may ask them at once. The waits poll the events
// together with the `running` flag, because the work goes on in threads the cases hold no handle
// to.
fs::path media_dir() { return testkit::generated_media("make_embed_media.sh"); }

// The seams for one test, put back afterwards.
struct Seams {
    // The setter hands back the seams it replaces; keeping them lets the destructor restore them
    // even when an ASSERT leaves the test early.
    search::IndexerSeams previous;
    // The hooks usually capture locals of the test by reference, so a run has to end before those
    // locals go out of scope.
    explicit Seams(search::IndexerSeams seams) : previous(search::set_indexer_seams(std::move(seams))) {}
    ~Seams() { search::set_indexer_seams(std::move(previous)); }
};

// Counts indexer threads that have ended, so a test knows a start request has been handled.
struct EndedThreads {
    // Shared with the thread bodies, which may still add to it after this object is gone.
    std::shared_ptr<std::atomic<int>> ended = std::make_shared<std::atomic<int>>(0);
    util::ThreadStarter previous;
    EndedThreads() {
        // Wraps each body in a counting one, still on a detached thread under its own label. The
        // capture copies the shared pointer and not `this`.
        previous = util::set_thread_starter([ended = ended](const std::string& label, std::function<void()> run) {
            util::start_detached_thread(label, [ended, run = std::move(run)] {
                run();
                // Added after run() returns, so a count of 6 means six finished bodies, not six
                // started threads.
                ++*ended;
            });
        });
    }
    ~EndedThreads() { util::set_thread_starter(std::move(previous)); }
    void wait_for(int count) const {
        // Gives up after 6000 × 10 ms, about 60 s, so a stuck thread fails the check below instead
        // of hanging the test.
        for (int i = 0; i < 6000 && ended->load() < count; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GE(ended->load(), count);
    }
};

// An app, a search opened over the generated model and an empty photo folder. Members are
// destroyed in reverse order, so this search pointer is let go before the model folder and the
// app.
struct World {
    testkit::TestApp app;
    testkit::ModelFolder models;
    std::shared_ptr<search::Search> s;
    testkit::TempDir photos;

    explicit World(bool with_model = true) {
        // The model has to be gone before open(), so that the search never sees it.
        if (!with_model) fs::remove_all(models.model());
        s = models.open();
        app.manage();
    }
    // Index state names of the "search-status" events so far.
    std::vector<json::Json> states() const {
        // Copies the "index" part of the status events in the order they were emitted; the
        // "folders" part is left out.
        std::vector<json::Json> out;
        for (const auto& e : app.emitter->events())
            if (e.name == "search-status") out.push_back(e.payload.at("index"));
        return out;
    }
    std::vector<std::string> state_names() const {
        std::vector<std::string> out;
        for (const auto& st : states()) out.push_back(st.at("state").get<std::string>());
        return out;
    }
    void start(bool full = false) { search::start_indexer(app.app, s, full); }
    // Waits until the loop has ended and published its last state.
    void wait_idle_or_failed(std::size_t at_least_events = 1) const {
        // Three things must hold at once: enough events, no running loop, and a last state that
        // ends a run. The event count matters for a second run, which could otherwise be taken as
        // finished on the first run's "idle". It must be at least 1, because back() needs a
        // non-empty list.
        for (int i = 0; i < 6000; ++i) {
            auto names = state_names();
            if (names.size() >= at_least_events && !s->running.load() &&
                (names.back() == "idle" || names.back() == "failed"))
                return;
            std::this_thread::sleep_for(10ms);
        }
        // FAIL returns from this helper only; the calling test goes on and its own checks run on
        // whatever state there is.
        FAIL() << "the indexer did not end";
    }
    // The index lock is taken for one batch and let go on return, so the indexer can work between
    // two calls.
    void sql(const std::string& batch) {
        auto c = s->index.lock();
        auto r = c->execute_batch(batch);
        ASSERT_TRUE(r) << r.error().display();
    }
    std::int64_t count(const std::string& query) {
        // The query has to give one integer, such as a COUNT, since the result is dereferenced
        // directly.
        auto c = s->index.lock();
        return *c->query_value<std::int64_t>(query);
    }
    // `photos` pending photo rows in a folder that is not mounted (so the scan keeps them) and
    // `selects` pending selects, all of the red photo; photo `failing` (1-based) is a PNG.
    void pending_rows(int photos_count, int selects_count, int failing = 0) {
        // The photo rows below name folder 1, so it is inserted before them.
        sql("INSERT INTO folders (id, path, added_at) VALUES (1, '/not/mounted', 't')");
        const std::string red = (media_dir() / "red.jpg").string();
        const std::string png = (media_dir() / "plain.png").string();
        for (int i = 1; i <= photos_count; ++i) {
            auto c = s->index.lock();
            // The suffix makes the paths differ, for example "red.jpg?2" for photo 2, but no such
            // file exists. Tests that want vectors set real paths before they start the indexer. A
            // `failing` of 0 matches no photo, as ids begin at 1.
            ASSERT_TRUE(c->execute("INSERT INTO photos (id, folder_id, path, size, modified) VALUES (?, 1, ?, 1, 1)",
                                   std::int64_t{i}, i == failing ? png : red + "?" + std::to_string(i)));
        }
        for (int i = 1; i <= selects_count; ++i) {
            auto c = s->index.lock();
            ASSERT_TRUE(c->execute("INSERT INTO selects (id, job_id, file_id, job_name, path, size, modified) "
                                   "VALUES (?, 'job', ?, 'Shoot', ?, 1, 1)",
                                   std::int64_t{i}, std::int64_t{i}, red));
        }
    }
};

}  // namespace

TEST(Indexer, PhotosThenSelectsCountTogetherAndAFailureStillCountsAsDone) {
    World w;
    // Photo paths must exist: the red photo under ten names.
    testkit::TempDir copies;
    w.sql("INSERT INTO folders (id, path, added_at) VALUES (1, '/not/mounted', 't')");
    for (int i = 1; i <= 10; ++i) {
        // Photo 4 gets the same JPEG bytes as the others under a ".png" name, so its failure comes
        // from the name alone.
        const fs::path p = copies / ("p" + std::to_string(i) + (i == 4 ? ".png" : ".jpg"));
        fs::copy_file(media_dir() / "red.jpg", p);
        auto c = w.s->index.lock();
        ASSERT_TRUE(c->execute("INSERT INTO photos (id, folder_id, path, size, modified) VALUES (?, 1, ?, 1, 1)",
                               std::int64_t{i}, p.string()));
    }
    // The three selects share one file and differ by id and file id, so they still count as three
    // items.
    for (int i = 1; i <= 3; ++i) {
        auto c = w.s->index.lock();
        ASSERT_TRUE(c->execute("INSERT INTO selects (id, job_id, file_id, job_name, path, size, modified) "
                               "VALUES (?, 'job', ?, 'Shoot', ?, 1, 1)",
                               std::int64_t{i}, std::int64_t{i}, (media_dir() / "blue.jpg").string()));
    }
    w.start();
    w.wait_idle_or_failed();

    const auto states = w.states();
    // One "scanning", 10 + 3 = 13 "indexing" and one "idle" make 15 events.
    ASSERT_EQ(states.size(), 15u) << json::Json(states).dump();
    EXPECT_EQ(states.front().at("state"), "scanning");
    // Index 0 is "scanning", so the event at index k reports k items done. The failed photo moves
    // the count on like the others, and the total covers photos and selects together from the
    // first item.
    for (int k = 1; k <= 13; ++k) {
        EXPECT_EQ(states[k].at("state"), "indexing");
        EXPECT_EQ(states[k].at("done"), k);
        EXPECT_EQ(states[k].at("total"), 13);
        EXPECT_TRUE(states[k].contains("perPhotoMs"));
    }
    EXPECT_EQ(states.back().at("state"), "idle");
    // Ten photos less the failed one; the failure is kept as text in its row.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE embedding IS NOT NULL"), 9);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE id = 4 AND error = 'Not a supported photo'"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM selects WHERE embedding IS NOT NULL"), 3);
    // The folder shows the failure; thumbnails of both kinds are written.
    auto status = w.s->status();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->folders.size(), 1u);
    EXPECT_EQ(status->folders[0].failed, 1);
    // Photos are stored as "<id>.jpg" and selects as "select-<id>.jpg", so equal ids of the two
    // kinds do not collide. The failed photo 4 leaves no file.
    EXPECT_TRUE(fs::exists(w.s->thumbs / "1.jpg"));
    EXPECT_TRUE(fs::exists(w.s->thumbs / "select-3.jpg"));
    EXPECT_FALSE(fs::exists(w.s->thumbs / "4.jpg"));

    // A full re-index tries the failed photo again.
    w.start(true);
    // The first run left 15 events, so asking for 16 keeps this wait from returning on the old
    // "idle".
    w.wait_idle_or_failed(16);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE id = 4 AND error = 'Not a supported photo'"), 1);
    const auto again = w.states();
    // The event before the closing "idle". Its total of 1 shows that just the failed photo was
    // queued again, not the nine that have vectors.
    EXPECT_EQ(again[again.size() - 2].at("state"), "indexing");
    EXPECT_EQ(again[again.size() - 2].at("total"), 1);
}

TEST(Indexer, WithoutTheModelOnlyPendingWorkFails) {
    {
        // With no rows there is nothing to embed, so the missing model does not matter and the run
        // ends "idle".
        World w(false);
        w.start();
        w.wait_idle_or_failed();
        EXPECT_EQ(w.state_names(), (std::vector<std::string>{"scanning", "idle"}));
    }
    {
        World w(false);
        // The same run with one pending photo does need the model.
        w.sql("INSERT INTO folders (id, path, added_at) VALUES (1, '/not/mounted', 't');"
              "INSERT INTO photos (folder_id, path, size, modified) VALUES (1, '/not/mounted/a.jpg', 1, 1)");
        w.start();
        w.wait_idle_or_failed();
        const auto states = w.states();
        // No "indexing" event comes between: the run fails before it reports any item as done.
        ASSERT_EQ(states.size(), 2u);
        EXPECT_EQ(states[1].at("state"), "failed");
        EXPECT_EQ(states[1].at("message"), "Download the search model first");
    }
}

TEST(Indexer, ACopyJobPausesOnceWithTheCurrentCountsAndCancelEndsIdle) {
    World w;
    w.pending_rows(3, 0);
    // Photo paths carry a "?n" suffix to be distinct; put the red photo there.
    testkit::TempDir dir;
    {
        // One lock covers the three updates. The indexer has not been started yet, so nothing
        // waits for it.
        auto c = w.s->index.lock();
        for (int i = 1; i <= 3; ++i) {
            const fs::path p = dir / ("p" + std::to_string(i) + ".jpg");
            fs::copy_file(media_dir() / "red.jpg", p);
            ASSERT_TRUE(c->execute("UPDATE photos SET path = ? WHERE id = ?", p.string(), std::int64_t{i}));
        }
    }
    // Before photo 2 a copy job runs for two polls; before photo 3 one runs until cancelled.
    std::atomic<int> asked{0}, polls{0};
    // Set at the fifth question, when the loop has met the second copy job; the test must not
    // cancel earlier.
    std::promise<void> third;
    Seams seams({[&](app::App&) {
                     // Question 1 lets photo 1 through. Questions 2 and 3 report a job and
                     // question 4 lets photo 2 through. From question 5 on a job is reported until
                     // the cancel. The counter passes 5 once, which matters because a promise can
                     // be set only once.
                     const int n = ++asked;
                     if (n == 2 || n == 3) return true;
                     if (n == 5) {
                         third.set_value();
                         return true;
                     }
                     return n > 5 && !w.s->cancel.load();
                 },
                 [&] { ++polls; }, nullptr, nullptr});
    w.start();
    // The limit turns a loop that never gets this far into a failure rather than a hang.
    ASSERT_EQ(third.get_future().wait_for(60s), std::future_status::ready);
    // Set while the loop is paused before photo 3, so the cancel has to be noticed during a pause
    // too.
    w.s->cancel.exchange(true);
    w.wait_idle_or_failed();

    const auto states = w.states();
    std::vector<std::string> names;
    // Appends the count where an event has one, so "paused1" reads as a pause with one item done.
    for (const auto& st : states) names.push_back(st.at("state").get<std::string>() + (st.contains("done") ? std::to_string(st.at("done").get<int>()) : ""));
    // The first pause lasted two questions but gave one "paused" event, and no extra event marks
    // its end. The cancelled run closes with "idle", not "failed".
    EXPECT_EQ(names, (std::vector<std::string>{"scanning", "indexing1", "paused1", "indexing2", "paused2", "idle"}));
    EXPECT_EQ(states[2].at("total"), 3);
    // Photo 3 stays pending.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE embedding IS NOT NULL"), 2);
    // Questions 2 and 3 both found a job, and each led to a wait through the second seam.
    EXPECT_GE(polls.load(), 2);
}

TEST(Indexer, StartsDuringARunMakeExactlyOneMoreRunAndReindexClearsErrorsAtOnce) {
    // The app's own priority, which test programs turn off.
    const bool before = search::set_background_priority(true);
    // Puts the setting back on any way out, including a failed ASSERT.
    struct Restore {
        bool on;
        ~Restore() { search::set_background_priority(on); }
    } restore{before};
    World w;
    // Installed before the first start, so that the threads of this test are counted from the
    // beginning.
    EndedThreads ended;
    w.pending_rows(2, 0);
    // Photos 1 and 2 are pending. Photo 3 carries an error, so it is worked on only after a full
    // re-index clears it.
    w.sql("UPDATE photos SET path = '" + (media_dir() / "red.jpg").string() + "' WHERE id = 1;"
          "UPDATE photos SET path = '" + (media_dir() / "grey.jpg").string() + "' WHERE id = 2;"
          "INSERT INTO photos (id, folder_id, path, size, modified, error) VALUES (3, 1, '" +
          (media_dir() / "blue.jpg").string() + "', 1, 1, 'Old failure')");
    // The first item of the first run waits until the test lets it go.
    std::promise<void> holding, release;
    auto released = release.get_future().share();
    std::atomic<bool> first{true};
    Seams seams({[&](app::App&) {
                     // exchange() lets just the first question in here, so the promise is set once
                     // and later items pass without waiting.
                     if (first.exchange(false)) {
                         holding.set_value();
                         released.wait();
                     }
                     return false;
                 },
                 nullptr, nullptr, nullptr});
    w.start();
    // From here on the first run is known to be held before its first item.
    ASSERT_EQ(holding.get_future().wait_for(60s), std::future_status::ready);

    // The indexer runs at background priority under its own name.
    bool found = false;
    // Linux lists one folder per thread here, and "comm" holds the thread's name followed by a
    // newline.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (testkit::read_file(task.path() / "comm") != "search-indexer\n") continue;
        found = true;
        const std::string stat = testkit::read_file(task.path() / "stat");
        // The name in "stat" stands in parentheses and may itself hold spaces or brackets, so the
        // split begins after the last ")" and the space behind it.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        // Field 41, "policy", counted from the state (field 3).
        EXPECT_EQ(f.at(41 - 3), std::to_string(SCHED_IDLE));
    }
    EXPECT_TRUE(found);

    // These five and the full one below make six requests while the first run is held.
    for (int i = 0; i < 5; ++i) w.start();
    w.start(true);  // the full re-index clears the old failure before the run goes on
    // The first thread is still held, so the six that ended are the six later requests: none of
    // them waits for the run.
    ended.wait_for(6);
    // Checked before the release, so the clearing cannot be the work of the second run.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE error IS NOT NULL"), 0);
    release.set_value();
    w.wait_idle_or_failed();

    const auto names = w.state_names();
    // One scan for the held run and one more for the six requests together.
    EXPECT_EQ(std::count(names.begin(), names.end(), "scanning"), 2) << json::Json(names).dump();
    // Photo 3 is included, so its cleared error made it pending again.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE embedding IS NOT NULL"), 3);
}

TEST(Indexer, CancelThenAStartIndexesAgain) {
    World w;
    w.pending_rows(1, 0);
    w.sql("UPDATE photos SET path = '" + (media_dir() / "red.jpg").string() + "'");
    // A cancel left over from before must not stop the run that is started next.
    w.s->cancel.exchange(true);
    w.start();
    w.wait_idle_or_failed();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE embedding IS NOT NULL"), 1);
}

TEST(ThumbnailSweep, RemovesFilesOfNoRowAndKeepsOnesWrittenWhileItReads) {
    World w;
    // Photo 12 has a vector and select 8 has an error, so both rows exist with a result already
    // recorded. Their thumbnails must stay.
    w.sql("INSERT INTO folders (id, path, added_at) VALUES (1, '/not/mounted', 't');"
          "INSERT INTO photos (id, folder_id, path, size, modified, embedding, model) "
          "VALUES (12, 1, '/not/mounted/a.jpg', 1, 1, x'00', 'embeddinggemma-2-q4@daa72c5');"
          "INSERT INTO selects (id, job_id, file_id, job_name, path, size, modified, error) "
          "VALUES (8, 'job', 1, 'Shoot', '/x.jpg', 1, 1, 'failed');");
    fs::create_directories(w.s->thumbs);
    // The number in the name decides: "0012" and "+12" both read as 12, which has a row. 13 and
    // select 7 have none, and the other names hold no usable id or do not end in ".jpg".
    for (const char* name : {"notes.txt", "12.jpg", "0012.jpg", "+12.jpg", "13.jpg", "select-7.jpg", "select-8.jpg",
                             "select-.jpg", "12.jpg.part"})
        testkit::write_file(w.s->thumbs / name, "x");
    // Another loop inserts and embeds photo 14 while this sweep is between its listing and its reads.
    Seams seams({nullptr, nullptr, [&] {
                     // The row and the file arrive after the listing, so the sweep must not judge
                     // 14.jpg by what it read earlier.
                     w.sql("INSERT INTO photos (id, folder_id, path, size, modified) VALUES (14, 1, '/b.jpg', 1, 1)");
                     testkit::write_file(w.s->thumbs / "14.jpg", "x");
                 },
                 nullptr});
    w.start();
    w.wait_idle_or_failed();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(w.s->thumbs)) left.push_back(e.path().filename().string());
    // A directory is listed in no fixed order; sorted, "+" comes before the digits.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"+12.jpg", "0012.jpg", "12.jpg", "14.jpg", "select-8.jpg"}));
}

TEST(Indexer, ARequestWhoseThreadCannotStartIsDropped) {
    World w;
    {
        // The swap lasts for this block, so the usual starter is back before the checks.
        testkit::ThreadStarterSwap refusing(testkit::refuse_thread_start);
        w.start();
    }
    // The refused request must take its claim on `running` back; a flag left set would make later
    // waits run out their time.
    EXPECT_FALSE(w.s->running.load());
    EXPECT_TRUE(w.state_names().empty());
}

namespace {

// Folders "a" and "b" of `w.photos` as folders 1 and 2, each holding a copy of the red photo.
void two_folders(World& w) {
    // Both copies have the same file name, so the rows differ by folder and full path.
    for (const char* name : {"a", "b"}) {
        fs::create_directories(w.photos / name);
        fs::copy_file(media_dir() / "red.jpg", w.photos / name / "IMG_0001.JPG");
    }
    w.sql("INSERT INTO folders (id, path, added_at) VALUES (1, '" + (w.photos / "a").string() + "', 't'), (2, '" +
          (w.photos / "b").string() + "', 't')");
}

}  // namespace

TEST(Indexer, ACancelDuringTheScanLeavesTheRestOfTheFoldersAndEndsIdle) {
    World w(false);  // nothing may be embedded: the model is never asked for
    two_folders(w);
    // Called with the folder's path while it is scanned. Folder "a" is finished by the time "b"
    // sets the cancel.
    Seams seams({nullptr, nullptr, nullptr, [&](const std::string& folder) {
                     if (folder == (w.photos / "b").string()) w.s->cancel.exchange(true);
                 }});
    w.start();
    w.wait_idle_or_failed();
    // Folder 1 leaves a pending photo and there is no model, so "idle" instead of "failed" shows
    // that the cancel is honoured before the model is asked for.
    EXPECT_EQ(w.state_names(), (std::vector<std::string>{"scanning", "idle"}));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE folder_id = 1"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE folder_id = 2"), 0);
}

TEST(Indexer, AFolderRemovedDuringItsWalkGetsNoRowsAndTheRunGoesOnWithTheNext) {
    World w;
    two_folders(w);
    Seams seams({nullptr, nullptr, nullptr, [&](const std::string& folder) {
                     // The folder's row goes while its files are being walked, so what the walk
                     // found must not be written.
                     if (folder == (w.photos / "a").string()) {
                         ASSERT_TRUE(search::remove_folder(*w.s, 1));
                     }
                 }});
    w.start();
    w.wait_idle_or_failed();
    EXPECT_EQ(w.state_names().back(), "idle");
    // The one row left is that of "b", which was still scanned and embedded.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE folder_id = 2 AND embedding IS NOT NULL"), 1);
}

TEST(Indexer, AGoneDrivesPhotosKeepTheirVectorsAndThumbnails) {
    World w(false);
    // This folder is never created, which is how an unplugged drive looks to the scan.
    const fs::path gone = w.photos / "card";
    w.sql("INSERT INTO folders (id, path, added_at) VALUES (1, '" + gone.string() + "', 't');"
          "INSERT INTO photos (id, folder_id, path, size, modified, embedding, model, indexed_at) VALUES (5, 1, '" +
          (gone / "IMG_0001.JPG").string() + "', 10, 10, x'0000803f', 'embeddinggemma-2-q4@daa72c5', 't')");
    fs::create_directories(w.s->thumbs);
    testkit::write_file(w.s->thumbs / "5.jpg", "thumb");
    w.start();
    w.wait_idle_or_failed();
    // With no model, a photo put back to pending would end the run in "failed"; "idle" shows that
    // nothing was queued again.
    EXPECT_EQ(w.state_names(), (std::vector<std::string>{"scanning", "idle"}));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM photos WHERE id = 5 AND embedding = x'0000803f' AND "
                      "model = 'embeddinggemma-2-q4@daa72c5'"),
              1);
    EXPECT_TRUE(fs::exists(w.s->thumbs / "5.jpg"));
    auto status = w.s->status();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->folders.size(), 1u);
    // The folder still counts the photo as indexed although its path cannot be reached.
    EXPECT_EQ(status->folders[0].indexed, 1);
}
