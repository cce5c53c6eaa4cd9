// The cull analysis of real photos (tests/media/make_cull_media.sh) into a real job store, with
// the tiny generated similarity model on ONNX Runtime: what is stored for each kind of photo, the
// thumbnails, the exposure facts, the face list, the order of writes and the waits for the model.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <chrono>
#include <future>
#include <thread>

#include "capture/exposure.hpp"
#include "capture/read.hpp"
#include "cull/cull_media.hpp"
#include "cull/decode_photo.hpp"
#include "cull_pick/face_signal.hpp"
#include "face/fakes.hpp"
#include "judge/signals.hpp"

using namespace vedeve;
using namespace vedeve::culltest;
using namespace std::chrono_literals;

namespace {

// The lens name that the exposure checks expect. It is compared with column text in the first test
// and with an optional string in the exposure test.
const char* kLens = "VV 35mm F2.8 Test";

// Joins the job helpers with GoogleTest's fixture class, so each TEST_F starts with its own fresh
// job, store and folders.
struct Analysis : AnalysisJob, ::testing::Test {};

}  // namespace

// File ids follow the order of the add calls, starting at 0: burst_1.jpg is 0, small.png 1,
// raw_tagged.nef 2, big.jpg 3 and scene2.jpg 4. The table of wants and the later checks by id rely
// on that order.
TEST_F(Analysis, EveryKindIsStoredWithItsSizeThumbnailAndEmbedding) {
    const auto media = cull_media();
    add("burst_1.jpg", media / "shoot" / "burst_1.jpg", media::Kind::Jpeg);
    add("small.png", media / "shoot" / "small.png", media::Kind::Image);
    add("raw_tagged.nef", media / "shoot" / "raw_tagged.nef", media::Kind::Raw);
    add("big.jpg", media / "big.jpg", media::Kind::Jpeg);
    add("scene2.jpg", media / "shoot" / "scene2.jpg", media::Kind::Jpeg);
    job.write(*store);
    // Must come before the first analyse. Without it the outcome is waiting_model, and the
    // embedding and model columns stay NULL.
    model_ready();

    // Indexed by file id, so a new add call needs an entry at the same place. Thumbnails fit 480
    // pixels on the long side: 1600x1067 scaled by 0.3 gives 480x320. The 300x200 picture is
    // already smaller and is not enlarged.
    struct Want {
        const char* size;
        const char* thumbnail;
    } want[] = {{"1600x1067", "480x320"}, {"300x200", "300x200"}, {"1024x683", "480x320"},
                {"1600x1067", "480x320"}, {"1600x1067", "480x320"}};
    for (std::int64_t id = 0; id < 5; ++id) {
        // Names the file in each failure message of this pass, as the checks below are the same
        // for all five.
        SCOPED_TRACE(file(id).rel_path);
        auto outcome = analyse(id);
        ASSERT_TRUE(outcome) << outcome.error().display();
        EXPECT_FALSE(outcome->waiting_model);
        EXPECT_EQ(column(id, "width") + "x" + column(id, "height"), want[id].size);
        EXPECT_EQ(header_size(thumbnail(id)), want[id].thumbnail);
        // SQLite's length() of a blob counts bytes: 384 floats of 4 bytes make 1536.
        EXPECT_EQ(column(id, "length(embedding)"), "1536");
        EXPECT_EQ(column(id, "model"), "dinov2-small@8b1f705a");
        // This build's face cells have no models: no faces, and the summary stays unknown.
        EXPECT_EQ(column(id, "faces"), "[]");
        EXPECT_EQ(column(id, "face_sharp"), "NULL");
        // The count is in the files table, so it needs its own query. COALESCE turns SQL NULL into
        // a text, which keeps "unknown" apart from a count of 0.
        EXPECT_EQ(value<std::string>("SELECT COALESCE(CAST(face_count AS TEXT), 'NULL') FROM files WHERE id = " +
                                     std::to_string(id)),
                  "NULL");
        // stod throws on the text "NULL", so this also fails when no sharpness was stored.
        EXPECT_GT(std::stod(column(id, "sharp")), 0);
        EXPECT_GT(std::stod(column(id, "peak")), 0);
        // The expected time and camera come from reading the same file directly, so no value is
        // fixed here and a photo without a camera name must store NULL.
        const auto captured = capture::read(on_drive(file(id).rel_path), file(id).kind);
        EXPECT_EQ(column(id, "captured_at"), std::to_string(captured.at));
        EXPECT_EQ(column(id, "camera"), captured.camera.value_or("NULL"));
    }
    // The stored embedding is the model's unit vector.
    auto rows = this->rows(job.id());
    // Guards the dereference below: the row must have signals, and the signals an embedding.
    ASSERT_TRUE(rows[0].signals && rows[0].signals->embedding);
    double length = 0;
    for (float v : *rows[0].signals->embedding) length += double(v) * v;
    // The sum of squares equals 1 for a unit vector. The tolerance allows for rounding in the
    // stored floats.
    EXPECT_NEAR(length, 1.0, 1e-5);

    // Exposure facts of the tagged JPEG and of the RAW whose preview carries them; none without EXIF.
    for (std::int64_t id : {0, 2, 3}) {
        EXPECT_EQ(column(id, "exposure"), "1/250");
        // Compared as numbers, so the check does not depend on how SQLite writes 2.8 or 35.0 as
        // text.
        EXPECT_EQ(std::stod(column(id, "f_number")), 2.8);
        EXPECT_EQ(std::stod(column(id, "focal_mm")), 35.0);
        EXPECT_EQ(column(id, "iso"), "400");
        EXPECT_EQ(column(id, "lens"), kLens);
    }
    // Id 4 is scene2.jpg, a JPEG without these facts. Each one must be NULL, not 0 or an empty
    // text.
    for (const char* name : {"lens", "focal_mm", "f_number", "exposure", "iso"}) EXPECT_EQ(column(4, name), "NULL");
    EXPECT_EQ(column(1, "lens"), "NULL");
}

// The two files pin both sides of the search limit: facts at the sixteenth header are still found,
// facts at the seventeenth are not. A change of the limit in either direction breaks one half of
// this test.
TEST(CullExposure, FactsOfTheSixteenthTiffHeaderCountAndOfTheSeventeenthDoNot) {
    const auto media = cull_media();
    const auto sixteenth = capture::exposure(media / "raw_facts16.nef", media::Kind::Raw);
    EXPECT_EQ(sixteenth.exposure, "1/250");
    EXPECT_EQ(sixteenth.f_number, 2.8);
    EXPECT_EQ(sixteenth.focal_mm, 35.0);
    EXPECT_EQ(sixteenth.iso, 400u);
    EXPECT_EQ(sixteenth.lens, kLens);
    const auto seventeenth = capture::exposure(media / "raw_facts17.nef", media::Kind::Raw);
    EXPECT_EQ(seventeenth.exposure, std::nullopt);
    EXPECT_EQ(seventeenth.f_number, std::nullopt);
    EXPECT_EQ(seventeenth.focal_mm, std::nullopt);
    EXPECT_EQ(seventeenth.iso, std::nullopt);
    EXPECT_EQ(seventeenth.lens, std::nullopt);
    // A file that cannot be read has no facts, and is no error.
    const auto missing = capture::exposure(media / "none.jpg", media::Kind::Jpeg);
    // The optionals are tested for presence, so even a stored 0 or an empty lens name would count
    // as a fact and fail here.
    EXPECT_FALSE(missing.exposure || missing.f_number || missing.focal_mm || missing.iso || missing.lens);
}

// Only the order of the two measures is checked, not their values, so the sharpness scale may
// change as long as the blurred frame stays below its twin.
TEST_F(Analysis, TheBlurredFrameMeasuresLessSharpThanItsTwin) {
    const auto media = cull_media();
    add("burst_1.jpg", media / "shoot" / "burst_1.jpg", media::Kind::Jpeg);
    add("blurred.jpg", media / "shoot" / "blurred.jpg", media::Kind::Jpeg);
    add("portrait.jpg", media / "shoot" / "portrait.jpg", media::Kind::Jpeg);
    job.write(*store);
    // model_ready is not called: size and sharpness are stored even while the photo waits for its
    // embedding.
    for (std::int64_t id = 0; id < 3; ++id) ASSERT_TRUE(analyse(id));
    EXPECT_LT(std::stod(column(1, "sharp")), std::stod(column(0, "sharp")));
    EXPECT_LT(std::stod(column(1, "peak")), std::stod(column(0, "peak")));
    // A portrait keeps its shape: 1000 × 1500 is analysed as it is.
    EXPECT_EQ(column(2, "width") + "x" + column(2, "height"), "1000x1500");
}

TEST_F(Analysis, WithoutTheModelThePhotoWaitsAndTheJudgeWorkerIsWoken) {
    const auto media = cull_media();
    add("burst_2.jpg", media / "shoot" / "burst_2.jpg", media::Kind::Jpeg);
    job.write(*store);
    // A waiter of the moment, as the judge worker waits.
    auto ticket = judge::PROGRESS.prepare();
    // launch::async forces a real thread. A deferred task would start waiting only at get(), after
    // the analysis is over. The 60 seconds only bound a failing run.
    auto woken = std::async(std::launch::async, [ticket] { return judge::PROGRESS.wait(ticket, 60s); });
    auto outcome = analyse(0);
    ASSERT_TRUE(outcome) << outcome.error().display();
    EXPECT_TRUE(outcome->waiting_model);
    // Blocks until the wait has returned, and expects it to end by a wake-up, not by the time
    // limit.
    EXPECT_TRUE(woken.get());
    EXPECT_EQ(column(0, "embedding"), "NULL");
    EXPECT_EQ(column(0, "model"), "NULL");
    // Only the model's part is missing. Size and thumbnail are already written, so the photo can
    // be shown while it waits.
    EXPECT_EQ(column(0, "width"), "1600");
    EXPECT_TRUE(fs::exists(thumbnail(0)));
}

// Only paths are computed, so none of these files or folders has to exist. On a destination the
// path is root, job folder and dest_rel; on the card it is the source folder and the original
// relative path.
TEST_F(Analysis, TheWorkingCopyIsOnTheFirstLocalDestination) {
    job.photo("A/IMG_1.JPG").dest_rel("renamed/IMG_1.JPG");
    job.write(*store);
    auto row = store->job(job.id());
    ASSERT_TRUE(row);
    const auto photo = file(0);
    // With select_first the card is used even when a local destination exists. Cloud roots are
    // skipped, and when no local root is left the card is the fallback.
    struct Case {
        bool select_first;
        std::vector<std::string> roots;
        std::string want;
    } cases[] = {
        {false, {"/d1", "/d2"}, "/d1/Cull j1/renamed/IMG_1.JPG"},
        {false, {"cloud:dropbox?folder=x", "/d2"}, "/d2/Cull j1/renamed/IMG_1.JPG"},
        // A text shorter than "cloud:" is a local destination.
        {false, {"cloud", "/d2"}, "cloud/Cull j1/renamed/IMG_1.JPG"},
        {false, {"cloud:dropbox?folder=x"}, "/media/card/j1/A/IMG_1.JPG"},
        {false, {}, "/media/card/j1/A/IMG_1.JPG"},
        {true, {"/d1"}, "/media/card/j1/A/IMG_1.JPG"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so the select_first of one case does not reach the next.
        auto j = *row;
        j.select_first = c.select_first;
        auto path = cull::working_copy(j, c.roots, photo);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->string(), c.want);
    }
}

TEST_F(Analysis, FailuresStoreNothingAfterThem) {
    const auto media = cull_media();
    add("gone.jpg", media / "shoot" / "burst_1.jpg", media::Kind::Jpeg);
    job.photo("clip.mp4").kind(media::Kind::Video).pending().no_signals();
    job.write(*store);
    // Removed after the job is written, so the row still lists a file that the analysis cannot
    // open.
    fs::remove(on_drive("gone.jpg"));
    auto gone = analyse(0);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "No such file or directory (os error 2)");
    auto video = analyse(1);
    ASSERT_FALSE(video);
    EXPECT_EQ(video.error().display(), cull::kCannotCull);
    // One count covers both failures: neither the missing file nor the video may leave a row of
    // signals.
    EXPECT_EQ(value("SELECT COUNT(*) FROM cull_signals"), 0);
    // The preview folder must not be made before the photo was read, or a failed file would leave
    // an empty folder behind.
    EXPECT_FALSE(fs::exists(previews / job.id()));
}

TEST_F(Analysis, MarkerFacesAreStoredAndReadBackByteForByte) {
    using namespace vedeve::facetest;
    // The fakes stay in use for as long as this object lives, so it has to be in scope for the
    // whole analysis.
    UseModels use({.detector = loaded(marker_detector()),
                   .landmarks = loaded(centre_landmarks()),
                   .blendshapes = loaded(blendshapes_by_place([](float, float) {
                       // The same scores for every place, so the blink of the first face is known
                       // to be 0.1.
                       return face::FaceScores{0.1f, 0.05f, 0.3f, 0.5f};
                   }))});
    media::RgbPicture photo = grey(640, 640);
    magenta(photo, 16, 16, 8);
    magenta(photo, 400, 304, 8);
    media::vips_init();
    auto image = media::from_picture(photo);
    ASSERT_TRUE(image);
    // No add call has made the drive folder here. The name "x" only serves to get its path.
    fs::create_directories(on_drive("x").parent_path());
    // vips picks the format from the suffix. PNG is lossless, so the magenta marks keep their
    // exact colour for the detector. The null ends the option list, and 0 means success.
    ASSERT_EQ(vips_image_write_to_file(image->get(), on_drive("faces.png").c_str(), nullptr), 0);
    job.photo("faces.png").kind(media::Kind::Image).pending().no_signals();
    job.write(*store);

    auto outcome = analyse(0);
    ASSERT_TRUE(outcome) << outcome.error().display();
    const std::string text = column(0, "faces");
    auto faces = cull_pick::read_faces(text);
    ASSERT_TRUE(faces) << text;
    ASSERT_EQ(faces->size(), 2u);
    // Writing the parsed list again must give the same bytes, so no number may lose or gain digits
    // on the way.
    EXPECT_EQ(cull_pick::write_faces(*faces), text);
    EXPECT_EQ((*faces)[0].blink, 0.1f);
    // The float 0.1f is written in its short form, not as the longer decimal of its double value.
    EXPECT_NE(text.find("\"blink\":0.1,"), std::string::npos) << text;
    // rfind with position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(text.rfind("[{\"box\":[", 0), 0u) << text;
    EXPECT_EQ(std::stod(column(0, "face_sharp")), (*faces)[0].sharp);
    EXPECT_EQ(value("SELECT face_count FROM files WHERE id = 0"), 2);
    EXPECT_TRUE(face_threads_end());
}

TEST_F(Analysis, AStoredSummaryIsReplacedOnlyWhereItLacksSomething) {
    using namespace vedeve::facetest;
    const auto media = cull_media();
    add("a.jpg", media / "shoot" / "scene2.jpg", media::Kind::Jpeg);
    job.write(*store);
    // The summary stored before a run and the one expected after it. In the third case the count
    // is unknown, so the whole summary is replaced and the known eyes are lost with it.
    struct Case {
        face::Analysis stored;
        face::Analysis after;
    } cases[] = {
        // No faces found (the cells have no models): an unknown summary replaces nothing known.
        {{3, face::Eyes{1, true}}, {3, face::Eyes{1, true}}},
        {{3, std::nullopt}, {3, std::nullopt}},
        {{std::nullopt, face::Eyes{1, false}}, {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        // Sets the starting point again on each pass, because all cases analyse the same file.
        ASSERT_TRUE(store->set_analysis(job.id(), 0, c.stored));
        ASSERT_TRUE(analyse(0));
        auto now = store->analysis(job.id(), 0);
        ASSERT_TRUE(now);
        EXPECT_EQ(*now, c.after);
    }
    // With a detector that finds no face, the count 0 and no eyes fill an unknown count.
    UseModels use({.detector = loaded(marker_detector()),
                   .landmarks = loaded(centre_landmarks()),
                   .blendshapes = loaded(blendshapes_by_place([](float, float) { return face::FaceScores{}; }))});
    ASSERT_TRUE(store->set_analysis(job.id(), 0, face::Analysis{}));
    ASSERT_TRUE(analyse(0));
    // If the read fails, the fallback count 99 differs from the expected 0, so the failure cannot
    // pass as a match.
    EXPECT_EQ(store->analysis(job.id(), 0).value_or(face::Analysis{99, std::nullopt}), (face::Analysis{0, std::nullopt}));
    EXPECT_TRUE(face_threads_end());
}
