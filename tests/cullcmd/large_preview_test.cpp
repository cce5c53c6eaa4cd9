// "cull_large_preview" through the dispatcher, in process, over real 6000 × 4000 JPEGs on a
// working drive: the cache names, the sizes vipsheader reads back, the cache across a restart,
// the places a photo is read from, and the requests that come together for one preview.
#include <gtest/gtest.h>

#include <future>

#include "cull/large_preview.hpp"
#include "cullcmd_test_support.hpp"

namespace vedeve::cullcmdtest {
namespace {

std::string header(const fs::path& jpeg, const char* field) {
    auto v = testkit::run_capture(std::string("vipsheader -f ") + field + " '" + jpeg.string() + "' 2>&1");
    while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
    return v;
}

std::string size_of(const fs::path& jpeg) { return header(jpeg, "width") + "x" + header(jpeg, "height"); }

// A JPEG of `width` × `height` at `p`.
void photo_file(const fs::path& p, int width = 1500, int height = 1000) {
    fs::create_directories(p.parent_path());
    testkit::run_capture("vips black '" + p.string() + "[Q=80]' " + std::to_string(width) + " " +
                         std::to_string(height) + " --bands 3");
    ASSERT_EQ(size_of(p), std::to_string(width) + "x" + std::to_string(height));
}

// A job with one photo on its working drive, 1500 × 1000 unless told otherwise.
struct PreviewWorld : CullWorld {
    fs::path photo;

    explicit PreviewWorld(int width = 1500, int height = 1000) {
        rows.photo("DCIM/IMG_0001.JPG").kind(Kind::Jpeg);
        write();
        photo = path("DCIM/IMG_0001.JPG", Kind::Jpeg);
        photo_file(photo, width, height);
    }

    app::Answer preview(std::int64_t file_id, std::int64_t edge, const std::string& job_id = "job") {
        return call("cull_large_preview", Json{{"jobId", job_id}, {"fileId", file_id}, {"edge", edge}});
    }
    fs::path large() const { return env.previews / "job" / "large"; }
};

TEST(LargePreview, TheEdgeIsClampedIntoTheNameAndIsTheLongSideOfTheJpeg) {
    PreviewWorld w(6000, 4000);
    const struct {
        std::int64_t edge;
        const char* name;
        const char* size;
    } cases[] = {{0, "0_320_r0.jpg", "320x213"}, {9000, "0_5120_r0.jpg", "5120x3413"}, {2560, "0_2560_r0.jpg", "2560x1707"}};
    for (const auto& c : cases) {
        auto answer = w.preview(0, c.edge);
        ASSERT_TRUE(answer) << answer.error();
        const fs::path path = answer->get<std::string>();
        EXPECT_EQ(path, w.large() / c.name);
        EXPECT_EQ(size_of(path), c.size) << c.edge;
    }
    EXPECT_EQ(w.folder_names(w.large()), (std::vector<std::string>{"0_2560_r0.jpg", "0_320_r0.jpg", "0_5120_r0.jpg"}));
    // Edges outside unsigned 32 bits are refused by the decoding.
    for (const std::int64_t bad : {-1LL, 1LL << 32}) {
        auto refused = w.preview(0, bad);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("invalid args")) << refused.error();
    }
}

TEST(LargePreview, ARotationGivesANewFileAndTheOldOneStays) {
    PreviewWorld w;
    ASSERT_TRUE(w.preview(0, 1200));
    ASSERT_TRUE(w.call("set_cull_rotate", Json{{"jobId", "job"}, {"fileId", 0}, {"rotate", 1}}));
    auto turned = w.preview(0, 1200);
    ASSERT_TRUE(turned) << turned.error();
    EXPECT_EQ(fs::path(turned->get<std::string>()), w.large() / "0_1200_r1.jpg");
    EXPECT_EQ(size_of(w.large() / "0_1200_r0.jpg"), "1200x800");
    EXPECT_EQ(size_of(w.large() / "0_1200_r1.jpg"), "800x1200");
    EXPECT_EQ(w.folder_names(w.large()), (std::vector<std::string>{"0_1200_r0.jpg", "0_1200_r1.jpg"}));
}

TEST(LargePreview, ASecondRequestRendersNothingAlsoAfterARestart) {
    PreviewWorld w;
    auto first = w.preview(0, 1024);
    ASSERT_TRUE(first) << first.error();
    const auto renders = cull::large_preview_renders();
    const auto written = fs::last_write_time(first->get<std::string>());
    auto second = w.preview(0, 1024);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(cull::large_preview_renders(), renders);

    // A new application over the same store and cache folder.
    testkit::TestApp t;
    auto s = std::make_shared<app::AppState>();
    s->store = *db::Store::open((w.dir / "vedeve.db").string());
    s->previews = w.env.previews;
    s->cull = cull::Cull::create(w.manager, {});
    s->mirror = std::make_shared<handoff::Mirror>();
    s->sorter = std::make_shared<handoff::Sorter>();
    t.manage(s);
    app::Dispatcher restarted(t.app, app::command_table());
    auto third = restarted.call("cull_large_preview", Json{{"jobId", "job"}, {"fileId", 0}, {"edge", 1024}});
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, *first);
    EXPECT_EQ(cull::large_preview_renders(), renders);
    EXPECT_EQ(fs::last_write_time(first->get<std::string>()), written);
}

TEST(LargePreview, PhotosTheStoreDoesNotHoldAreUnknownEvenWithAFileInTheCache) {
    PreviewWorld w;
    testkit::CullJob other("other");
    other.destinations({w.drive.string()});
    other.photo("A.JPG");
    other.photo("B.JPG");
    other.write(*w.store);
    auto foreign = w.preview(1, 2560);  // file 1 exists only in "other"
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "Unknown photo");

    ASSERT_TRUE(w.preview(0, 2560));
    w.exec("DELETE FROM cull_signals WHERE job_id = 'job'; DELETE FROM copies WHERE job_id = 'job'; "
           "DELETE FROM files WHERE job_id = 'job'");
    auto gone = w.preview(0, 2560);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Unknown photo");
    auto no_job = w.preview(0, 2560, "nope");
    ASSERT_FALSE(no_job);
    EXPECT_EQ(no_job.error(), "Query returned no rows");
}

TEST(LargePreview, ADirectoryAtTheFinalNameIsNoPreviewAndTheRenameFails) {
    PreviewWorld w;
    fs::create_directories(w.large() / "0_2560_r0.jpg");
    const auto renders = cull::large_preview_renders();
    auto answer = w.preview(0, 2560);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), error::IoError::from_errno(EISDIR).display());
    EXPECT_EQ(cull::large_preview_renders(), renders + 1);
    // The temporary file stays for the next attempt to overwrite.
    EXPECT_TRUE(fs::is_regular_file(w.large() / "0_2560_r0.tmp"));
}

TEST(LargePreview, ThePhotoIsReadWhereItLies) {
    {
        // Sorted into "Selects" by the hand-off.
        PreviewWorld w;
        const auto moved = w.path("DCIM/IMG_0001.JPG", Kind::Jpeg, "selects");
        fs::create_directories(moved.parent_path());
        fs::rename(w.photo, moved);
        ASSERT_TRUE(w.store->set_cull_place("job", 0, "selects"));
        auto answer = w.preview(0, 640);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(size_of(answer->get<std::string>()), "640x427");  // 1500 × 1000 at 640
    }
    {
        // A select-first job reads the card; its drive holds nothing.
        PreviewWorld w;
        const auto card = w.dir / "card";
        photo_file(card / "DCIM/IMG_0001.JPG");
        fs::remove(w.photo);
        w.exec("UPDATE jobs SET select_first = 1, source = '" + card.string() + "'");
        auto answer = w.preview(0, 640);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(size_of(answer->get<std::string>()), "640x427");  // 1500 × 1000 at 640
    }
    {
        // A stored path that would leave the drive is refused, not read.
        PreviewWorld w;
        w.exec("UPDATE files SET rel_path = '../../IMG_0001.JPG' WHERE job_id = 'job'");
        auto answer = w.preview(0, 640);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "This file's target path isn't safe on the backup destination");
    }
    {
        // A photo that is nowhere is the renderer's read error.
        PreviewWorld w;
        fs::remove(w.photo);
        auto answer = w.preview(0, 640);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), error::IoError::from_errno(ENOENT).display());
    }
}

// Requests for one preview that come together take turns: one render, one whole JPEG, and no
// temporary file left behind.
TEST(LargePreview, EightRequestsAtOnceRenderOnceAndAnswerOneValidJpeg) {
    PreviewWorld w;
    const auto renders = cull::large_preview_renders();
    std::vector<std::future<app::Answer>> answers;
    for (int i = 0; i < 8; ++i)
        answers.push_back(std::async(std::launch::async, [&] { return w.preview(0, 1400); }));
    for (auto& a : answers) {
        auto answer = a.get();
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(fs::path(answer->get<std::string>()), w.large() / "0_1400_r0.jpg");
    }
    EXPECT_EQ(cull::large_preview_renders(), renders + 1);
    EXPECT_EQ(size_of(w.large() / "0_1400_r0.jpg"), "1400x933");
    EXPECT_EQ(w.folder_names(w.large()), std::vector<std::string>{"0_1400_r0.jpg"});
}

}  // namespace
}  // namespace vedeve::cullcmdtest
