// The face analysis runs: the cull analysis, the preview's count and eyes, and the people
// filter's count, with the generated marker detector on ONNX Runtime or canned detectors, and
// canned blink and smile scores; their deadlines against models that never answer; and the cap
// on face threads left running.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "face/analyze.hpp"
#include "face/count.hpp"
#include "face/detect.hpp"
#include "face/fakes.hpp"
#include "facts/cache.hpp"
#include "facts/gather.hpp"
#include "scan/walk.hpp"
#include "support/fresh_process.hpp"

using namespace vedeve;
using namespace vedeve::facetest;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

// Every face scores `open` unless its crop's centre lies in one of the `closed` boxes.
struct ScoreMap {
    face::FaceScores open{0.1f, 0.2f, 0.6f, 0.8f};
    face::FaceScores closed{0.9f, 0.5f, 0.0f, 0.2f};
    std::vector<face::Box> closed_at;

    std::shared_ptr<FnModel> model() const {
        return blendshapes_by_place([*this](float x, float y) {
            for (const auto& b : closed_at)
                if (x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2) return closed;
            return open;
        });
    }
};

face::StandIns with(std::shared_ptr<const face::Model> detector, const ScoreMap& scores = {}) {
    return {.detector = loaded(std::move(detector)), .landmarks = loaded(centre_landmarks()), .blendshapes = loaded(scores.model())};
}

// A 640×640 photo (scale 1) with `n` magenta 8×8 cells, 48 pixels apart.
media::RgbPicture markers(int n) {
    media::RgbPicture photo = grey(640, 640);
    for (int i = 0; i < n; ++i) magenta(photo, 16 + 48 * (i % 13), 16 + 48 * (i / 13), 8);
    return photo;
}

// Holds the models' runs until the end of the test, then lets every face thread finish.
class FaceRuns : public ::testing::Test {
protected:
    void TearDown() override {
        gate.open();
        face::clear_stand_ins();
        EXPECT_TRUE(face_threads_end());
    }
    Gate gate;
};

fs::path write_jpeg(const fs::path& path, const media::RgbPicture& photo) {
    media::vips_init();
    auto image = media::from_picture(photo);
    EXPECT_TRUE(image);
    fs::create_directories(path.parent_path());
    EXPECT_EQ(vips_jpegsave(image->get(), path.c_str(), "Q", 95, "subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF, nullptr), 0);
    return path;
}

// Three markers of 16×16 on a 640×480 photo.
media::RgbPicture three_markers() {
    media::RgbPicture photo = grey(640, 480);
    magenta(photo, 80, 80, 16);
    magenta(photo, 320, 240, 16);
    magenta(photo, 520, 400, 16);
    return photo;
}

template <class F>
Clock::duration timed(F&& f) {
    auto started = Clock::now();
    f();
    return Clock::now() - started;
}

}  // namespace

TEST_F(FaceRuns, MarkerPhotosGiveTheirCounts) {
    struct Case {
        int markers;
        std::uint32_t count;
        std::size_t listed;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {15, 15, 15}, {130, 100, 130}};
    UseModels use(with(marker_detector()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markers);
        auto cull = face::analyze_cull(markers(c.markers));
        ASSERT_TRUE(cull);
        EXPECT_EQ(cull->analysis.face_count, c.count);
        EXPECT_EQ(cull->faces.size(), c.listed);
        auto within = face::analyze_within(markers(c.markers), true, false);
        EXPECT_EQ(within.face_count, c.count);
        EXPECT_EQ(within.eyes, std::nullopt);
    }
    // No face: no eyes, also when asked for.
    EXPECT_EQ(face::analyze_within(markers(0), true, true), (face::Analysis{0, std::nullopt}));
    auto none = face::analyze_cull(markers(0));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->analysis.eyes, std::nullopt);

    // The 48×48 marker faces are judged; their eyes are open.
    auto one = face::analyze_cull(markers(1));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->analysis.eyes, (face::Eyes{0, false}));
    ASSERT_EQ(one->faces.size(), 1u);
    EXPECT_FLOAT_EQ(one->faces[0].blink, 0.2f);
    EXPECT_FLOAT_EQ(one->faces[0].smile, 0.7f);
    // The cell (16..24) centre 20, the box 48 wide around it: x from -4, clamped to 0.
    EXPECT_DOUBLE_EQ(one->faces[0].box.x1, 0.0);
    EXPECT_NEAR(one->faces[0].box.x2, 44.0 / 640, 1e-6);
    EXPECT_EQ(one->faces[0].rect.x, 0u);
    EXPECT_NEAR(one->faces[0].rect.w, 44u, 1);
}

TEST_F(FaceRuns, TheTwelveLargestFacesAreScoredAndTheRestLeftAtZero) {
    // 15 faces of different sizes, the largest not first in detection order.
    std::vector<Want> faces;
    for (int i = 0; i < 15; ++i) {
        const float side = 40.0f + 7.0f * float((i + 5) % 15);
        const float x = 160.0f * float(i % 4), y = 160.0f * float(i / 4);
        faces.push_back({x, y, x + side, y + side, 0.95f - 0.01f * float(i)});
    }
    UseModels use(with(detector_of(faces)));
    auto cull = face::analyze_cull(grey(640, 640));
    ASSERT_TRUE(cull);
    ASSERT_EQ(cull->faces.size(), 15u);
    EXPECT_EQ(cull->analysis.face_count, 15u);
    for (std::size_t i = 0; i < 15; ++i) {
        // Largest first.
        if (i > 0) {
            EXPECT_GE(cull->faces[i - 1].area, cull->faces[i].area);
        }
        EXPECT_FLOAT_EQ(cull->faces[i].blink, i < 12 ? 0.2f : 0.0f) << i;
        EXPECT_FLOAT_EQ(cull->faces[i].smile, i < 12 ? 0.7f : 0.0f) << i;
    }
    EXPECT_NEAR(cull->faces[0].area, (138.0 / 640) * (138.0 / 640), 1e-4);
    EXPECT_NEAR(cull->faces[14].area, (40.0 / 640) * (40.0 / 640), 1e-4);
}

TEST_F(FaceRuns, ClosedEyesCountOnlyForJudgedFacesAndMainByIndex) {
    // The four faces, in face order: too narrow to judge, two open, one closed at index 3 (index 2
    // among the judged faces).
    const std::vector<Want> four = {
        {20, 20, 220, 50}, {300, 20, 360, 80}, {20, 300, 80, 360}, {300, 300, 350, 350}};
    ScoreMap closed_last;
    closed_last.closed_at = {{300, 300, 350, 350}};
    // The narrow face scores closed too: it counts nowhere.
    ScoreMap closed_narrow = closed_last;
    closed_narrow.closed_at.push_back({20, 20, 220, 50});
    // Blinks of 0.5 and 0.49: not closed.
    ScoreMap half_closed;
    half_closed.closed = {0.5f, 0.49f, 0, 0};
    half_closed.closed_at = {{300, 300, 350, 350}};

    struct Case {
        const char* name;
        std::vector<Want> faces;
        ScoreMap scores;
        std::optional<face::Eyes> cull, within;
    } cases[] = {
        {"the four-face case", four, closed_last, face::Eyes{1, false}, face::Eyes{1, true}},
        {"a narrow face never counts", four, closed_narrow, face::Eyes{1, false}, face::Eyes{1, true}},
        {"both blinks must reach 0.5", four, half_closed, face::Eyes{0, false}, face::Eyes{0, false}},
        {"a large closed face is main", {{20, 20, 120, 120}}, ScoreMap{.closed_at = {{0, 0, 640, 640}}},
         face::Eyes{1, true}, face::Eyes{1, true}},
        {"all faces under 40 pixels", {{20, 20, 59, 59}, {100, 100, 130, 300}, {300, 300, 320, 320}},
         ScoreMap{.closed_at = {{0, 0, 640, 640}}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseModels use(with(detector_of(c.faces), c.scores));
        auto cull = face::analyze_cull(grey(640, 640));
        ASSERT_TRUE(cull);
        EXPECT_EQ(cull->analysis.eyes, c.cull);
        EXPECT_EQ(cull->analysis.face_count, c.faces.size());
        auto within = face::analyze_within(grey(640, 640), true, true);
        EXPECT_EQ(within.eyes, c.within);
        EXPECT_EQ(within.face_count, c.faces.size());
    }
}

TEST_F(FaceRuns, TheFlagsChooseWhatThePreviewGets) {
    UseModels use(with(detector_of({{20, 20, 120, 120}}), ScoreMap{.closed_at = {{0, 0, 640, 640}}}));
    struct Case {
        bool faces, eyes;
        face::Analysis want;
    } cases[] = {
        {true, true, {1, face::Eyes{1, true}}},
        {true, false, {1, std::nullopt}},
        {false, true, {std::nullopt, face::Eyes{1, true}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(face::analyze_within(grey(640, 640), c.faces, c.eyes), c.want) << c.faces << c.eyes;
    }
}

TEST_F(FaceRuns, AFaceThatFailsToScore) {
    // In the cull it is only left unscored; for the preview's eyes the whole result is unknown.
    face::StandIns models = with(detector_of({{20, 20, 120, 120}, {300, 300, 400, 400}}));
    models.blendshapes = loaded(failing("no answer"));
    UseModels use(models);
    auto cull = face::analyze_cull(grey(640, 640));
    ASSERT_TRUE(cull);
    EXPECT_EQ(cull->analysis, (face::Analysis{2, std::nullopt}));
    ASSERT_EQ(cull->faces.size(), 2u);
    EXPECT_EQ(cull->faces[0].blink, 0.0f);
    EXPECT_EQ(face::analyze_within(grey(640, 640), true, true), (face::Analysis{2, std::nullopt}));
}

TEST_F(FaceRuns, CullFacesAreClampedToThePhoto) {
    // A 1280×960 photo: scale 0.5, photo pixels are twice the frame's.
    UseModels use(with(detector_of({{-10, 20, 100, 120}, {560, 400, 660, 500}})));
    auto cull = face::analyze_cull(grey(1280, 960));
    ASSERT_TRUE(cull);
    ASSERT_EQ(cull->faces.size(), 2u);
    for (const auto& f : cull->faces) {
        SCOPED_TRACE(f.box.x1);
        for (double v : {f.box.x1, f.box.y1, f.box.x2, f.box.y2}) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
        EXPECT_GE(f.rect.w, 1u);
        EXPECT_GE(f.rect.h, 1u);
        EXPECT_LE(f.rect.x + f.rect.w, 1280u);
        EXPECT_LE(f.rect.y + f.rect.h, 960u);
        EXPECT_NEAR(f.area, (f.box.x2 - f.box.x1) * (f.box.y2 - f.box.y1), 1e-6);
    }
    // The first face reaches past the left edge: from x 0 to 200 photo pixels.
    const auto& left = cull->faces[0].box.x1 == 0.0 ? cull->faces[0] : cull->faces[1];
    EXPECT_NEAR(left.box.x2, 200.0 / 1280, 1e-5);
    EXPECT_NEAR(left.box.y1, 40.0 / 960, 1e-5);
    EXPECT_EQ(left.rect.x, 0u);
    EXPECT_NEAR(left.rect.w, 200u, 1);
    // The second one past the right edge: it ends at the photo's last column.
    const auto& right = &left == &cull->faces[0] ? cull->faces[1] : cull->faces[0];
    EXPECT_EQ(right.box.x2, 1.0);
    EXPECT_EQ(right.rect.x + right.rect.w, 1280u);
}

TEST_F(FaceRuns, EachRunGivesUpAtItsDeadline) {
    UseModels use(with(gate.hold(marker_detector())));
    testkit::TempDir tmp;
    const fs::path jpeg = write_jpeg(tmp / "faces.jpg", three_markers());
    EXPECT_EQ(face::analyze_cull(markers(3), milliseconds(50)), std::nullopt);
    EXPECT_EQ(face::analyze_within(markers(3), true, true, milliseconds(50), milliseconds(50)), face::Analysis{});
    EXPECT_EQ(face::count_for_filter(jpeg, media::Kind::Jpeg, milliseconds(50)), std::nullopt);
    // The blocked threads still run; opening the gate lets them finish, and their late answers
    // reach nobody.
    EXPECT_GE(face::face_threads_running(), 3);
    gate.open();
    EXPECT_TRUE(face_threads_end());
}

TEST_F(FaceRuns, TheEyesHaveTheirOwnDeadlineAfterTheCount) {
    // The count comes at once; the scores hang.
    face::StandIns models = with(marker_detector());
    models.landmarks = loaded(gate.hold(centre_landmarks()));
    UseModels use(models);
    EXPECT_EQ(face::analyze_within(markers(2), true, true, milliseconds(5000), milliseconds(50)),
              (face::Analysis{2, std::nullopt}));
}

TEST_F(FaceRuns, AFailedDetectorEndsTheWaitAtOnce) {
    testkit::TempDir tmp;
    const fs::path jpeg = write_jpeg(tmp / "faces.jpg", three_markers());
    struct Case {
        const char* name;
        face::Loaded detector;
    } cases[] = {
        {"not built", load_failure("Face model failed to load: broken")},
        {"failing when run", loaded(failing("engine error"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UseModels use({.detector = c.detector});
        // The shipped deadlines: 3.5 s, 2 s and 8 s, none of which is waited out.
        EXPECT_LT(timed([&] { EXPECT_EQ(face::analyze_cull(markers(1)), std::nullopt); }), std::chrono::seconds(2));
        EXPECT_LT(timed([&] { EXPECT_EQ(face::analyze_within(markers(1), true, true), face::Analysis{}); }),
                  std::chrono::seconds(1));
        EXPECT_LT(timed([&] { EXPECT_EQ(face::count_for_filter(jpeg, media::Kind::Jpeg), std::nullopt); }),
                  std::chrono::seconds(4));
    }
}

TEST_F(FaceRuns, ALateResultNeverReachesItsCaller) {
    UseModels use(with(gate.hold(marker_detector())));
    std::optional<face::CullAnalysis> first = face::analyze_cull(markers(5), milliseconds(30));
    EXPECT_EQ(first, std::nullopt);
    // The first run's answer comes now, while a second run waits: the second gets its own.
    gate.open();
    auto second = face::analyze_cull(markers(2));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->analysis.face_count, 2u);
    EXPECT_EQ(first, std::nullopt);
}

TEST_F(FaceRuns, ThePeopleFilterCountsTheFacesOfAJpeg) {
    testkit::TempDir tmp;
    const fs::path root = tmp / "card";
    write_jpeg(root / "A" / "1.JPG", three_markers());
    testkit::write_file(root / "A" / "2.JPG", "not a photo");
    UseModels use(with(marker_detector()));

    EXPECT_EQ(face::count_for_filter(root / "A" / "1.JPG", media::Kind::Jpeg), 3u);
    EXPECT_EQ(face::count_for_filter(root / "A" / "2.JPG", media::Kind::Jpeg), std::nullopt);
    EXPECT_EQ(face::count_for_filter(root / "A" / "1.JPG", media::Kind::Video), std::nullopt);
    EXPECT_EQ(face::count_for_filter(root / "A" / "nothing.JPG", media::Kind::Jpeg), std::nullopt);

    auto files = scan::walk(root)->files;
    filter::Filters people;
    people.people = filter::People::With;
    filter::Cache cache;
    auto facts = filter::gather(root, files, people, cache, [](const filter::Progress&) {}, [] { return false; });
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->faces["a/1"], 3u);
    EXPECT_EQ(facts->faces["a/2"], std::nullopt);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Many runs against a detector that never answers: at most the cap of face threads stays alive,
// once it is reached further runs answer at once, and memory stays bounded. In a process of its
// own, whose threads are all known.
TEST(FaceThreads, RunsThatNeverEndAreCapped) {
    auto body = [] {
        auto gate = std::make_shared<Gate>();  // never opened: the child ends with the threads blocked
        face::set_stand_ins({.detector = loaded(gate->hold(canned(Anchors().tensors())))});
        // The process's threads, less libvips's own workers (their number follows its load).
        auto tasks = [] {
            std::size_t n = 0;
            for (const auto& e : fs::directory_iterator("/proc/self/task"))
                if (testkit::read_file(e.path() / "comm").rfind("libvips", 0) != 0) ++n;
            return n;
        };
        auto resident_kib = [] {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line))
                if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
            return 0L;
        };
        // A 1600×1067 photo, as the cull sees it: 5 MB a copy, and 5 MB more of detector input
        // while the detector runs.
        const media::RgbPicture photo = grey(1600, 1067);
        const std::size_t threads_before = tasks();
        const long rss_before = resident_kib();
        const int cap = face::face_thread_cap();
        long rss_at_cap = 0;
        for (int i = 0; i < 1000; ++i) {
            auto got = face::analyze_within(photo, true, true, milliseconds(1), milliseconds(1));
            if (got != face::Analysis{}) testkit::expect_in_child("an answer", "none");
            if (i == 2 * cap) rss_at_cap = resident_kib();
        }
        std::string report;
        if (face::face_threads_running() != cap) report += "running " + std::to_string(face::face_threads_running()) + "; ";
        if (tasks() > threads_before + static_cast<std::size_t>(cap))
            report += "tasks " + std::to_string(tasks()) + " from " + std::to_string(threads_before) + "; ";
        // The blocked threads hold about 10 MB each; a thousand would hold 10 GB. Past the cap,
        // runs make no copies that stay.
        // Under the address sanitizer the freed copies wait in its quarantine (up to 256 MiB) and
        // every allocation has its shadow, so only the growth past the cap says something there.
        const long grown_mib = (resident_kib() - rss_before) / 1024;
        if (!kAddressSanitizer && grown_mib > 16 * cap + 128)
            report += "resident memory grew by " + std::to_string(grown_mib) + " MiB; ";
        const long late_mib = (resident_kib() - rss_at_cap) / 1024;
        if (late_mib > 32) report += "resident memory grew by " + std::to_string(late_mib) + " MiB past the cap; ";
        // At the cap, a run with the shipped deadlines answers at once.
        auto waited = timed([&] { face::analyze_within(photo, true, true); });
        if (waited > std::chrono::seconds(1)) report += "a run at the cap waited; ";
        testkit::expect_in_child(report, "");
    };
    IN_FRESH_PROCESS(body);
}

// A run that throws ends its thread without an answer, and the crash is not swallowed: it is
// written to standard error with its cause and counted.
TEST(FaceThreads, ACrashedRunIsReportedWithItsCauseAndCounted) {
    auto slot = face::reserve_face_thread();
    ASSERT_TRUE(slot);
    const auto before = face::face_thread_crashes();
    auto [sender, receiver] = face::OneShot<int>::make();
    ::testing::internal::CaptureStderr();
    const bool started = face::start_face_thread_moving(std::move(*slot), [sender = std::move(sender)]() mutable {
        throw std::runtime_error("the decoder fell over");
    });
    // The crash is reported before the run lets go of its sending end, which ends this wait.
    const auto answer = receiver.wait_until(Clock::now() + std::chrono::seconds(60));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_EQ(face::face_thread_crashes(), before + 1);
    EXPECT_NE(err.find("Face analysis crashed: the decoder fell over (" + std::to_string(before + 1) + " crashed so far)"),
              std::string::npos)
        << err;
}
