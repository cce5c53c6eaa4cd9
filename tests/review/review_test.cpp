// The review commands through the dispatcher, in process, on a review-mode gallery job built from
// store rows: real JPEG photos on the source and on the working drive, web previews rendered from
// them by the real renderer, a real "vedeve.db". Approvals reach a real pass uploading to the
// gallery fake.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "fakes/app_fakes.hpp"
#include "fakes/folio_fake.hpp"
#include "folio/doded.hpp"
#include "pipeline/control.hpp"
#include "pipeline/env.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/render_file.hpp"
#include "pipeline/runner.hpp"
#include "platform/credentials.hpp"
#include "support/child_test.hpp"
#include "support/testkit.hpp"
#include "util/http.hpp"
#include "util/text.hpp"

namespace vedeve::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;

const fs::path kMedia = fs::path(VEDEVE_SOURCE_DIR) / "tests/media";

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One more look after the limit catches a condition that came true during the last sleep.
    return done();
}

std::string dimensions(const fs::path& jpeg) {
    auto field = [&](const char* name) {
        std::string v = testkit::run_capture(std::string("vipsheader -f ") + name + " '" + jpeg.string() + "'");
        while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
        return v;
    };
    // vipsheader is run once per field and its trailing newline is cut, so a 300 by 200 picture
    // gives "300x200".
    return field("width") + "x" + field("height");
}

// Hidden temporary files and anything else left in a folder besides the expected names.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to be compared with a fixed
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

// A review-mode gallery job over `photos` real JPEGs (600×400, IMG_0001.jpg…), copied to its
// working drive, each with its web preview (300 on the long side) rendered and recorded, every
// upload still "review". `previews` may lie on a file system of its own.
struct ReviewWorld {
    // The order of these members matters. `make_state` runs while `state` is being initialized and
    // uses `dir` and `t`, so both must be declared before it. Destruction runs the other way
    // round, so the folder is removed only after the members that use files in it are gone.
    testkit::TempDir dir;
    testkit::TestApp t;
    std::shared_ptr<AppState> state = make_state();
    Dispatcher d{t.app, command_table()};
    db::NewJob job;
    std::vector<std::string> names;

    explicit ReviewWorld(int photos, fs::path previews = {}, const fs::path& picture = {}) {
        // The folder has to be replaced before anything is rendered, because the environment below
        // copies the path and the recorded preview paths lie under it.
        if (!previews.empty()) state->previews = std::move(previews);
        const fs::path card = dir / "card";
        const fs::path drive = dir / "drive";
        fs::create_directories(card);
        fs::create_directories(drive);
        testkit::run_capture("'" + (kMedia / "make_review_previews.sh").string() + "' '" + card.string() + "' " +
                             std::to_string(photos) + " 600");
        // The given picture replaces the first photo, which will have id 0. This has to happen
        // before the loop below copies the card to the drive and takes the file sizes.
        if (!picture.empty())
            testkit::run_capture("vips copy '" + picture.string() + "' '" + (card / "IMG_0001.jpg").string() + "[Q=95]'");
        job.id = "feedfacefeedfacefeedfacefeedface";
        job.source = card.string();
        job.source_label = "CARD";
        job.folder_name = "Wedding";
        job.destinations = {drive.string()};
        job.gallery = std::make_pair(std::string("g1"), std::string("Wedding"));
        job.review = true;
        // Half of the long side of 600, so an unedited preview measures 300x200, the size that the
        // edit tests start from.
        job.preview_long_edge = 300;
        job.preview_quality = 85;
        std::vector<db::NewFile> rows;
        // File names count from 1 but ids count from 0 in row order: IMG_0001.jpg is id 0, and
        // `names[id]` is the name of photo `id`.
        for (int i = 1; i <= photos; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
            names.push_back(name);
            fs::create_directories(drive / job.folder_name);
            fs::copy_file(card / name, drive / job.folder_name / name);
            db::NewFile f;
            f.rel_path = name;
            f.size = fs::file_size(card / name);
            f.kind = media::Kind::Jpeg;
            rows.push_back(f);
        }
        if (auto created = store().create_job(job, rows); !created) throw std::runtime_error(created.error().display());
        if (auto set = store().set_job_status(job.id, "running"); !set) throw std::runtime_error(set.error().display());
        // No copy pass runs here. The loop above has already put the files on the drive, so their
        // rows are set to the status that such a pass would have left.
        exec("UPDATE copies SET status = 'verified' WHERE job_id = ?1");
        auto env = std::make_shared<pipeline::Env>();
        env->store = state->store;
        env->previews = state->previews;
        const auto row = *store().job(job.id);
        const auto files = *store().files(job.id);
        for (const auto& file : files) {
            // The previews are rendered and recorded here as the job's own, so the rows point to
            // real files that the edits can keep as a base and replace.
            auto rendered = pipeline::render_file(*env, row, job.destinations, file);
            if (!rendered) throw std::runtime_error(rendered.error().display());
            if (auto set = store().set_preview(job.id, file.id, "done", rendered->string(), std::nullopt); !set)
                throw std::runtime_error(set.error().display());
        }
    }

    std::shared_ptr<AppState> make_state() {
        auto s = std::make_shared<AppState>();
        auto opened = db::Store::open((dir / "vedeve.db").string());
        if (!opened) throw std::runtime_error(opened.error().display());
        s->store = *opened;
        s->previews = dir / "previews";
        // The tokens live in memory, so these tests need no keyring.
        s->vault = std::make_shared<platform::MemoryVault>();
        s->folio = std::make_shared<folio::Doded>();
        return t.manage(s);
    }

    db::Store& store() { return *state->store; }
    void exec(const std::string& sql) {
        // The job id is always bound as ?1, so each statement passed in has to use it, which also
        // confines the change to this job.
        auto done = store().lock()->execute(sql, job.id);
        if (!done) throw std::runtime_error(done.error().display());
    }
    void set_upload(std::int64_t id, const std::string& status) {
        // This writes the column directly and tells nobody. A pass that is waiting for approvals
        // does not notice it until something else wakes it.
        auto done = store().lock()->execute("UPDATE files SET upload_status = ?1 WHERE job_id = ?2 AND id = ?3", status,
                                            job.id, id);
        if (!done) throw std::runtime_error(done.error().display());
    }
    std::string upload(std::int64_t id) {
        auto v = store().lock()->query_value<std::string>("SELECT upload_status FROM files WHERE id = ?1", id);
        // A failed query returns its error text in place of the status, so the comparison in the
        // test fails and shows the reason.
        return v ? *v : v.error().display();
    }
    // preview_status|preview_path|preview_error|rotate|straighten of one file.
    std::string file_state(std::int64_t id) {
        // An unedited photo reads "done|<path>|-|0|0.0": a dash stands for NULL, and the angle is
        // a real number, so it keeps its decimal.
        auto v = store().lock()->query_value<std::string>(
            "SELECT preview_status || '|' || COALESCE(preview_path, '-') || '|' || COALESCE(preview_error, '-') || '|' "
            "|| rotate || '|' || straighten FROM files WHERE id = ?1",
            id);
        return v ? *v : v.error().display();
    }
    fs::path preview(std::int64_t id) const { return pipeline::preview_file(state->previews, job.id, id); }
    fs::path base(std::int64_t id) const { return pipeline::base_preview_file(state->previews, job.id, id); }

    Answer call(const std::string& name, Json args) {
        // The world's own job is filled in only when the test names none, so a test can also ask
        // for an unknown job.
        if (!args.contains("jobId")) args["jobId"] = job.id;
        return d.call(name, std::move(args));
    }
    Answer edit(std::int64_t id, int rotate, double straighten) {
        return call("edit_photo", Json{{"fileId", id}, {"rotate", rotate}, {"straighten", straighten}});
    }
    // A success is given the prefix "ok: ", so it can never be taken for the expected refusal, and
    // the failure message shows what was answered.
    std::string error_of(const Answer& a) { return a ? "ok: " + json::write(*a) : a.error(); }
};

TEST(ReviewItems, ListsDonePreviewsInReviewAndAfterByIdWithTheirBase) {
    // Photo 0 stays in review, 1 to 3 have moved on to pending, done and failed, 4 is not uploaded
    // at all and 5 has no finished preview. So 0 to 3 are listed, and "approved" means only that
    // the photo has left review: a failed upload counts as approved too.
    ReviewWorld w(6);
    w.set_upload(1, "pending");
    w.set_upload(2, "done");
    w.set_upload(3, "failed");
    w.set_upload(4, "n/a");
    w.exec("UPDATE files SET preview_status = 'pending' WHERE job_id = ?1 AND id = 5");

    auto listed = w.call("review_items", Json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 4u) << listed->dump();
    const struct {
        std::int64_t id;
        bool approved;
    } expected[] = {{0, false}, {1, true}, {2, true}, {3, true}};
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& item = (*listed)[i];
        EXPECT_EQ(item["fileId"], expected[i].id);
        EXPECT_EQ(item["name"], w.names[expected[i].id]);
        EXPECT_EQ(item["approved"], expected[i].approved) << item.dump();
        EXPECT_EQ(item["previewPath"], w.preview(expected[i].id).string());
        // An unedited photo has no base file yet, so its preview serves as the base.
        EXPECT_EQ(item["basePath"], item["previewPath"]);
    }
    const Json keys = Json::array({"fileId", "name", "previewPath", "basePath", "approved", "rotate", "straighten"});
    Json seen = Json::array();
    // The keys are gathered in the order in which they were written and compared as an array, so a
    // changed order fails even though the objects would hold the same values.
    for (const auto& [key, _] : (*listed)[0].items()) seen.push_back(key);
    EXPECT_EQ(seen, keys);

    auto unknown = w.call("review_items", Json{{"jobId", "no-such-job"}});
    ASSERT_TRUE(unknown) << unknown.error();
    EXPECT_EQ(json::write(*unknown), "[]");

    // From its first edit on, a photo shows its base preview.
    ASSERT_TRUE(w.edit(0, 1, 0)) << "edit";
    // The first round looks after one edit and the second after two, which shows that a later edit
    // leaves both paths as they are.
    for (int round = 0; round < 2; ++round) {
        auto again = w.call("review_items", Json::object());
        ASSERT_TRUE(again);
        EXPECT_EQ((*again)[0]["basePath"], w.base(0).string());
        EXPECT_EQ((*again)[0]["previewPath"], w.preview(0).string());
        ASSERT_TRUE(w.edit(0, 2, 1.5));
    }
}

// Rotation runs from 0 to 3 and straightening from -45 to 45, limits included. The range is
// checked before the photo is looked up: photo 1 is already pending, yet a rotation of 4 gets the
// range error.
TEST(EditPhoto, RangeAndStateRefusals) {
    ReviewWorld w(3);
    w.set_upload(1, "pending");
    w.exec("UPDATE files SET preview_status = 'pending' WHERE job_id = ?1 AND id = 2");
    const std::string range = "Rotation out of range";
    const std::string on_way = "This photo is already on its way to the gallery";
    const struct {
        std::int64_t id;
        int rotate;
        double straighten;
        std::string expected;
    } cases[] = {
        {0, 4, 0, range},
        {0, 0, 45.01, range},
        {0, 0, -45.01, range},
        {0, 0, 1e39, range},  // beyond a 32-bit float: infinity
        {0, 0, std::nan(""), range},
        {1, 0, 0, on_way},
        {2, 0, 0, "This photo has no preview yet"},
        {99, 0, 0, "This photo has no preview yet"},
        {1, 4, 0, range},  // the range is checked first
    };
    // NaN is neither below -45 nor above 45, so a check made of just those two comparisons would
    // let it pass. It has to be refused like the other values out of range.
    for (const auto& c : cases) EXPECT_EQ(w.error_of(w.edit(c.id, c.rotate, c.straighten)), c.expected) << c.id;
    for (const char* status : {"done", "failed"}) {
        w.set_upload(1, status);
        EXPECT_EQ(w.error_of(w.edit(1, 0, 0)), on_way) << status;
    }
    // Nothing was kept or stored by a refusal.
    EXPECT_FALSE(fs::exists(w.base(0)));
    // The refused edits all came before the first base copy and before the row was written, so
    // photo 0 still has no base, no rotation and no angle.
    EXPECT_EQ(w.file_state(0), "done|" + w.preview(0).string() + "|-|0|0.0");

    auto extremes = w.edit(0, 3, -45);
    ASSERT_TRUE(extremes) << extremes.error();
    EXPECT_EQ((*extremes)["rotate"], 3);
    EXPECT_EQ((*extremes)["straighten"], -45.0);
    EXPECT_TRUE(w.edit(0, 0, 45));
}

TEST(EditPhoto, RendersThePreviewAnewAndKeepsTheFirstBase) {
    ReviewWorld w(2);
    // The bytes are read before the first edit, since that edit overwrites the preview. From then
    // on the base is the only place where the unedited picture can be found.
    const std::string original = testkit::read_file(w.preview(0));
    EXPECT_EQ(dimensions(w.preview(0)), "300x200");

    auto turned = w.edit(0, 1, 0);
    ASSERT_TRUE(turned) << turned.error();
    // The answer is compared as text, so it must have the same keys in the same order as an entry
    // of the list.
    EXPECT_EQ(json::write(*turned), json::write(Json{{"fileId", 0},
                                                     {"name", "IMG_0001.jpg"},
                                                     {"previewPath", w.preview(0).string()},
                                                     {"basePath", w.base(0).string()},
                                                     {"approved", false},
                                                     {"rotate", 1},
                                                     {"straighten", 0.0}}));
    // One step of rotation is a quarter turn, so the sides change places.
    EXPECT_EQ(dimensions(w.preview(0)), "200x300");
    EXPECT_EQ(w.upload(0), "review");
    EXPECT_EQ(testkit::read_file(w.base(0)), original);

    // Edits do not add up. Each one states the whole rotation and angle and renders from the photo
    // again, so rotation 0 after rotation 1 gives the upright picture back.
    auto back = w.edit(0, 0, 0);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(dimensions(w.preview(0)), "300x200");
    // Straightening turns the picture and crops its empty corners away.
    auto levelled = w.edit(0, 0, 2.5);
    ASSERT_TRUE(levelled) << levelled.error();
    EXPECT_EQ((*levelled)["straighten"], 2.5);
    EXPECT_NE(dimensions(w.preview(0)), "300x200");
    EXPECT_EQ(testkit::read_file(w.base(0)), original);
    // Only the edited photo got a base, and no temporary file was left beside the previews.
    EXPECT_EQ(names_in(w.preview(0).parent_path()), (std::vector<std::string>{"0.base.jpg", "0.jpg", "1.jpg"}));
    // An edit is answered to its caller alone, so any event that was emitted counts as a failure.
    for (const auto& e : w.t.emitter->events()) ADD_FAILURE() << "event " << e.name;
}

TEST(EditPhoto, ARenderErrorKeepsTheEditAndTheBaseAndLeavesThePreviewRecord) {
    ReviewWorld w(1);
    const std::string before = w.file_state(0);
    // Only the copy on the working drive is removed. The card still has the photo, so the error
    // shows that the edit renders from the drive.
    fs::remove(fs::path(w.job.destinations[0]) / w.job.folder_name / "IMG_0001.jpg");
    auto failed = w.edit(0, 2, -1.5);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
    // The base was kept and the new values were stored before the render was tried, so both
    // survive its failure. The preview's status, path and error stay as they were.
    EXPECT_TRUE(fs::exists(w.base(0)));
    // The record ends in "0|0.0", the rotation and angle before the edit. Cutting off those five
    // characters leaves the preview part, to which the new "2|-1.5" is added.
    const std::string prefix = before.substr(0, before.size() - std::string("0|0.0").size());
    EXPECT_EQ(w.file_state(0), prefix + "2|-1.5");
    EXPECT_EQ(w.upload(0), "review");
}

TEST(EditPhoto, TwoFirstEditsAtOnceKeepTheUneditedPreviewAsBase) {
    constexpr int kPhotos = 6;
    ReviewWorld w(kPhotos);
    std::vector<std::string> originals;
    // These have to be read before the edits begin, as each edit replaces the preview.
    for (int id = 0; id < kPhotos; ++id) originals.push_back(testkit::read_file(w.preview(id)));
    std::vector<std::future<Answer>> edits;
    // Twelve edits run at once, two for each photo. If the second one of a pair copied its base
    // after the first had rendered, the base would hold a turned picture, and the comparison below
    // would find it.
    for (int id = 0; id < kPhotos; ++id)
        for (int rotate : {1, 3})
            edits.push_back(std::async(std::launch::async, [&w, id, rotate] { return w.edit(id, rotate, 4.0); }));
    for (auto& e : edits) {
        auto answer = e.get();
        EXPECT_TRUE(answer) << answer.error();
    }
    for (int id = 0; id < kPhotos; ++id) EXPECT_EQ(testkit::read_file(w.base(id)), originals[id]) << id;
    // A name that starts with a dot would be a temporary file that one of the competing edits left
    // behind.
    for (const auto& name : names_in(w.preview(0).parent_path())) EXPECT_NE(name[0], '.') << name;
}

// The previews folder on a small tmpfs that is full: the base copy fails with the system's error
// and leaves nothing; once space is freed the next edit keeps a whole base. In a private mount
// namespace.
CHILD_TEST(EditPhotoFullDisk, ABaseCopyOnAFullDiskFailsAndLeavesNothing, MountNamespace) {
    testkit::TempDir mount_dir;
    const fs::path previews = mount_dir / "previews";
    fs::create_directories(previews);
    // Only the previews lie on this small file system. The world keeps its card, drive and
    // database in its own folder, so filling the mount makes nothing but preview writes fail.
    ASSERT_EQ(::mount("tmpfs", previews.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    ReviewWorld w(1, previews);
    const std::string original = testkit::read_file(w.preview(0));
    {
        // Fill every block that is left.
        std::ofstream filler(previews / "filler", std::ios::binary);
        // The stream turns false at the first write that fails, which ends the loop. The inner
        // scope closes the file, so its buffered data is flushed before the edit is tried.
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const auto folder = names_in(w.preview(0).parent_path());
    auto failed = w.edit(0, 1, 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No space left on device (os error 28)");
    EXPECT_EQ(names_in(w.preview(0).parent_path()), folder);
    // The base copy comes before the row is written, so when it fails the edit is not stored
    // either. A render error is different: it comes later and leaves the edit in place.
    EXPECT_EQ(w.file_state(0), "done|" + w.preview(0).string() + "|-|0|0.0");

    fs::remove(previews / "filler");
    auto edited = w.edit(0, 1, 0);
    ASSERT_TRUE(edited) << edited.error();
    // The failed copy must not have left a partial base, which this edit would have taken for a
    // finished one and kept.
    EXPECT_EQ(testkit::read_file(w.base(0)), original);
    ::umount2(previews.c_str(), MNT_DETACH);
}

// The review job's pass against the gallery fake, with its control in the active-job table.
struct RunningReview {
    // `run` is declared last and so destroyed first. The destructor of a future from std::async
    // waits for its task, so the pass has ended before its control, the store and the fake go
    // away, even when an assertion leaves the test early.
    fakes::FolioFake fake;
    ReviewWorld w;
    std::shared_ptr<pipeline::Control> control;
    std::future<Result<void>> run;

    explicit RunningReview(int photos) : w(photos) {}

    std::shared_ptr<const pipeline::Env> env() {
        auto e = std::make_shared<pipeline::Env>();
        // The pass gets the same store and previews folder as the commands, so it sees the rows
        // that an approval changes.
        e->store = w.state->store;
        e->previews = w.state->previews;
        e->server = fake.base();
        e->token = "tok-1";
        e->http = std::make_shared<const http::Client>();
        return e;
    }
    // Starts the pass; when asked, waits until its review slot is filled.
    void start(bool until_held = true) {
        control = std::make_shared<pipeline::Control>(w.job.destinations.size());
        // The control must be in the table before the pass starts, because that is where an
        // approval finds the running job it has to wake.
        w.state->active.lock()->emplace(w.job.id, control);
        run = std::async(std::launch::async, [env = env(), control = control, id = w.job.id] {
            return pipeline::run_job(env, control, id);
        });
        if (until_held) {
            // A filled review slot means that the pass has reached its wait for approvals, so a
            // later approval tests the waking and not a pass that was still starting.
            ASSERT_TRUE(eventually([&] { return control->review.lock()->has_value(); }));
        }
    }
    bool ended(std::chrono::milliseconds within) { return run.wait_for(within) == std::future_status::ready; }
    std::size_t uploads_of(const std::string& name) const {
        std::size_t n = 0;
        // Uploads are recognized by the file name in their query. The generated names hold only
        // letters, digits, an underscore and a dot, so they look the same in an encoded query.
        for (const auto& r : fake.publishes()) n += r.query.find("filename=" + name) != std::string::npos;
        return n;
    }
};

TEST(ApprovePhotos, EachApprovedPhotoReachesTheRunningPassOnce) {
    RunningReview r(4);
    r.start();
    Answer first = r.w.call("approve_photos", Json{{"fileIds", {1, 1, 2}}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(json::write(*first), "null");
    // Photos 1 and 2 were approved by the first call, where 1 was even listed twice, and 77 does
    // not exist. This call must add no upload, so the fake stays at two.
    EXPECT_TRUE(r.w.call("approve_photos", Json{{"fileIds", {2, 1, 77}}}));
    EXPECT_TRUE(eventually([&] { return r.fake.publishes().size() == 2; }));
    EXPECT_FALSE(r.ended(50ms)) << "the pass left its review wait with photos still in review";

    // These are the last two photos in review, so the pass uploads them and then has nothing left
    // to wait for.
    EXPECT_TRUE(r.w.call("approve_photos", Json{{"fileIds", {0, 3}}}));
    ASSERT_TRUE(r.ended(20s));
    EXPECT_TRUE(r.run.get());
    for (int id = 0; id < 4; ++id) {
        EXPECT_EQ(r.uploads_of(r.w.names[id]), 1u) << id;
        EXPECT_EQ(r.w.upload(id), "done") << id;
    }
}

TEST(ApprovePhotos, AnEmptyListChangesNothingAndStillWakesThePass) {
    RunningReview r(2);
    r.start();
    ASSERT_FALSE(r.ended(200ms));
    Answer empty = r.w.call("approve_photos", Json{{"fileIds", Json::array()}});
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(json::write(*empty), "null");
    EXPECT_EQ(r.w.upload(0), "review");
    EXPECT_EQ(r.w.upload(1), "review");
    EXPECT_FALSE(r.ended(50ms));

    // Photos released behind the pass's back are counted again only when something wakes it.
    r.w.exec("UPDATE files SET upload_status = 'failed' WHERE job_id = ?1");
    // The rows no longer hold a photo in review, but the pass is still asleep and cannot know it.
    // The empty approval that follows wakes it, it counts none and ends, and the failed photos are
    // not uploaded.
    EXPECT_FALSE(r.ended(100ms));
    EXPECT_TRUE(r.w.call("approve_photos", Json{{"fileIds", Json::array()}}));
    EXPECT_TRUE(r.ended(20s));
    EXPECT_TRUE(r.fake.publishes().empty());
}

TEST(ApprovePhotos, WithoutARunningJobOnlyTheStoreChangesAndTheNextRunUploads) {
    RunningReview r(3);
    r.w.set_upload(2, "failed");
    // Approving moves a photo from "review" to "pending" and from no other status. The failed
    // photo 2 keeps its status, and id 5, which does not exist, is passed over without an error.
    Answer approved = r.w.call("approve_photos", Json{{"fileIds", {1, 0, 2, 5}}});
    ASSERT_TRUE(approved) << approved.error();
    EXPECT_EQ(r.w.upload(0), "pending");
    EXPECT_EQ(r.w.upload(1), "pending");
    EXPECT_EQ(r.w.upload(2), "failed");
    EXPECT_TRUE(r.fake.publishes().empty());

    r.w.set_upload(2, "done");  // so the run holds no photo in review
    // With no photo in review the pass may never fill its review slot, so waiting for that here
    // could run into the time limit.
    r.start(false);
    ASSERT_TRUE(r.ended(20s));
    EXPECT_TRUE(r.run.get());
    EXPECT_EQ(r.uploads_of(r.w.names[0]), 1u);
    EXPECT_EQ(r.uploads_of(r.w.names[1]), 1u);
    // Two uploads in all: photo 2 was marked done before the run, so it is not sent.
    EXPECT_EQ(r.fake.publishes().size(), 2u);
}

TEST(SuggestLevel, MeasuresTheBaseOrTheWebPreviewInRequestOrder) {
    testkit::TempDir pictures;
    testkit::run_capture("/usr/bin/python3 '" + (kMedia / "make_level_images.py").string() + "' '" +
                         pictures.path().string() + "'");
    // Photo 0 shows a horizon that leans, while the other photos are the generated ones. The angle
    // suggested is the correction to apply, so it can be passed to edit_photo unchanged.
    ReviewWorld w(3, {}, pictures / "horizon_p2.png");
    auto angles = [&](Json ids, std::string job = {}) {
        Json args{{"fileIds", std::move(ids)}};
        if (!job.empty()) args["jobId"] = job;
        auto a = w.call("suggest_level", args);
        return a ? json::write(*a) : a.error();
    };
    EXPECT_EQ(angles(Json::array()), "[]");
    EXPECT_EQ(angles({0, 0}, "no-such-job"), R"([{"fileId":0,"angle":null},{"fileId":0,"angle":null}])");
    // Each id asked for gets one entry, in the order of the request. A repeated id is answered
    // twice, and an unknown one gets null without spoiling the others.
    EXPECT_EQ(angles({0, 42, 0}), R"([{"fileId":0,"angle":-2.0},{"fileId":42,"angle":null},{"fileId":0,"angle":-2.0}])");

    // Applying the suggestion levels the web preview; the base still shows the lean.
    ASSERT_TRUE(w.edit(0, 0, -2.0));
    EXPECT_EQ(angles({0}), R"([{"fileId":0,"angle":-2.0}])");
    ASSERT_TRUE(w.call("approve_photos", Json{{"fileIds", {0}}}));
    EXPECT_EQ(angles({0}), R"([{"fileId":0,"angle":-2.0}])");

    // Without a base, a removed web preview gives nothing; so does a photo without a path.
    fs::remove(w.preview(2));
    w.exec("UPDATE files SET preview_path = NULL WHERE job_id = ?1 AND id = 1");
    EXPECT_EQ(angles({2, 1}), R"([{"fileId":2,"angle":null},{"fileId":1,"angle":null}])");

    // A job id that climbs out of the previews folder never reaches a picture there.
    fs::create_directories(w.dir / "outside");
    // "outside" lies beside the previews folder, so previews/../outside/0.base.jpg is a real
    // picture with a measurable lean. The null therefore shows that the path was not followed, and
    // not merely that no file was there.
    fs::copy_file(w.base(0), w.dir / "outside" / "0.base.jpg");
    EXPECT_EQ(angles({0}, "../outside"), R"([{"fileId":0,"angle":null}])");
}

}  // namespace
}  // namespace vedeve::app
