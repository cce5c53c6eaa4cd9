// The face models: building one from bytes on ONNX Runtime with its input fixed, the once-filled
// cells, and what a build without the real model files holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "face/detect.hpp"
#include "face/fakes.hpp"
#include "face/model.hpp"
#include "face/scores.hpp"
#include "models/onnx.hpp"
#include "support/fresh_process.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/named_thread.hpp"

using namespace vedeve;
using namespace vedeve::facetest;

namespace {

// Turns success and failure alike into text, so one string comparison covers both and a mismatch
// prints the actual error.
std::string text_of(const face::Loaded& loaded) { return loaded ? std::string("built") : loaded.error(); }

}  // namespace

TEST(FaceModels, ABuildWithoutTheRealFilesHasNoFaceModels) {
    if (face::has_real_models()) GTEST_SKIP() << "this build has the real face models";
    EXPECT_EQ(text_of(face::yunet()), "Face model failed to load: this build has no face models");
    EXPECT_EQ(text_of(face::landmarks()), "Landmark model failed to load: this build has no face models");
    EXPECT_EQ(text_of(face::blendshapes()), "Blendshape model failed to load: this build has no face models");
    // The cell was filled by the yunet() call above, so it can be looked at without building. A
    // stored failure counts as built, which is why the optional holds a value here.
    ASSERT_TRUE(face::yunet_if_built());
    EXPECT_EQ(text_of(*face::yunet_if_built()), "Face model failed to load: this build has no face models");
    // Nothing is detected, and nothing is claimed: the run fails.
    auto d = face::detect(grey(100, 80));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "Face model failed to load: this build has no face models");
}

TEST(FaceModels, TheEmbeddedStandInsLoadAndFindNoFace) {
    ASSERT_GT(face::embedded_detector().size(), 100u);
    ASSERT_GT(face::embedded_landmarks().size(), 100u);
    ASSERT_GT(face::embedded_blendshapes().size(), 100u);
    auto detector = face::load("Face", face::embedded_detector(), face::kDetectorShape);
    ASSERT_TRUE(detector) << detector.error();
    auto landmarks = face::load("Landmark", face::embedded_landmarks(), face::kLandmarkShape);
    ASSERT_TRUE(landmarks) << landmarks.error();
    auto blendshapes = face::load("Blendshape", face::embedded_blendshapes(), face::kBlendshapeShape);
    ASSERT_TRUE(blendshapes) << blendshapes.error();

    // Even magenta, which the marker detector takes for faces, is no face to the stand-in.
    UseModels use({.detector = *detector, .landmarks = *landmarks, .blendshapes = *blendshapes});
    // The scale is 640 / 800 = 0.8, so the 64-pixel square covers about 51 frame pixels, enough to
    // contain whole 8×8 cells.
    media::RgbPicture photo = grey(800, 600);
    magenta(photo, 100, 100, 64);
    auto d = face::detect(photo);
    ASSERT_TRUE(d) << d.error();
    EXPECT_TRUE(d->faces.empty());
    EXPECT_FLOAT_EQ(d->scale, 0.8f);

    // The stand-ins give every output the real models give, in their order and sizes.
    auto outputs = (*detector)->run(std::vector<float>(3 * 640 * 640, 1.0f));
    ASSERT_TRUE(outputs) << outputs.error();
    ASSERT_EQ(outputs->size(), 12u);
    // One anchor per grid cell: 640 / 8 = 80 and 80 × 80 = 6400, then 40 × 40 and 20 × 20.
    const std::size_t anchors[3] = {6400, 1600, 400};
    const char* names[12] = {"cls_8", "cls_16", "cls_32", "obj_8", "obj_16", "obj_32",
                             "bbox_8", "bbox_16", "bbox_32", "kps_8", "kps_16", "kps_32"};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ((*outputs)[i].name(), names[i]);
        auto values = face::floats((*outputs)[i]);
        ASSERT_TRUE(values);
        const std::size_t per[4] = {1, 1, 4, 10};
        // `i % 3` picks the stride and `i / 3` the kind of output: for i = 7, bbox_16, that is
        // 1600 anchors × 4 values = 6400.
        EXPECT_EQ(values->size(), anchors[i % 3] * per[i / 3]) << names[i];
    }

    // This goes through the landmark and blendshape models set by `use`, so it must run while
    // `use` is in scope.
    auto s = face::scores(photo, {200, 150, 0.2f, 120});
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, face::FaceScores{});
}

TEST(FaceModels, LoadFixesInputZeroOrFails) {
    struct Case {
        const char* file;
        const char* name;
        std::vector<std::int64_t> shape;
        std::string want;  // "built", or the start of the failure
    } cases[] = {
        {"marker.onnx", "Face", face::kDetectorShape, "built"},
        {"landmarks_free.onnx", "Landmark", face::kLandmarkShape, "built"},
        {"detector_320.onnx", "Face", face::kDetectorShape,
         "Face model failed to load: its input has shape [1, 3, 320, 320], not [1, 3, 640, 640]"},
        {"landmarks.onnx", "Landmark", face::kBlendshapeShape,
         "Landmark model failed to load: its input has shape [1, 256, 256, 3], not [1, 146, 2]"},
        {"corrupt.onnx", "Blendshape", face::kBlendshapeShape, "Blendshape model failed to load: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto loaded = face::load(c.name, model_bytes(c.file), c.shape);
        // Only the first `want.size()` characters are compared, because the text for the corrupt
        // file ends in words of the engine that the table does not fix.
        EXPECT_EQ(text_of(loaded).substr(0, c.want.size()), c.want);
        if (c.want == "Blendshape model failed to load: ") {
            EXPECT_GT(text_of(loaded).size(), c.want.size());  // the engine's own words follow
        }
    }

    // The symbolic batch dimension became 1: the model runs on exactly the fixed shape.
    auto free = face::load("Landmark", model_bytes("landmarks_free.onnx"), face::kLandmarkShape);
    ASSERT_TRUE(free);
    // Values are passed as one flat list whose length must equal the product of the fixed shape,
    // here 1 × 256 × 256 × 3 = 196608.
    auto out = (*free)->run(std::vector<float>(256 * 256 * 3, 0.5f));
    ASSERT_TRUE(out) << out.error();
    auto values = face::floats(out->front());
    ASSERT_TRUE(values);
    // 478 points with three coordinates each.
    ASSERT_EQ(values->size(), 1434u);
    EXPECT_EQ((*values)[0], 128.0f);
    // A run with another input size is refused, not guessed at.
    EXPECT_FALSE((*free)->run(std::vector<float>(10, 0.5f)));
}

TEST(FaceModels, AnOutputOfAnotherTypeIsRefusedNotConverted) {
    auto detector = face::load("Face", model_bytes("detector_int64.onnx"), face::kDetectorShape);
    // Loading succeeds although the output type is wrong; the type is refused only when detection
    // reads the outputs.
    ASSERT_TRUE(detector) << detector.error();
    auto d = face::detect_with(**detector, grey(64, 64));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "the output \"cls_8\" holds int64 values, not float");
}

TEST(FaceModels, ACellBuildsOnceAndKeepsAFailureWithoutBlocking) {
    const auto corrupt = model_bytes("corrupt.onnx");
    // The builder captures `corrupt` by reference, so the bytes must be declared before the cell
    // and outlive it.
    face::ModelCell cell([&] { return face::load("Face", corrupt, face::kDetectorShape); });
    // Constructing a cell builds nothing; the first get() does.
    EXPECT_FALSE(cell.peek());
    const std::string first = text_of(cell.get());
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(first.rfind("Face model failed to load: ", 0), 0u) << first;
    for (int i = 0; i < 5; ++i) {
        auto started = std::chrono::steady_clock::now();
        // The failure is kept like a model would be: later calls return the same text at once
        // instead of trying again, and builds() stays at 1.
        EXPECT_EQ(text_of(cell.get()), first);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
    EXPECT_EQ(cell.builds(), 1);
    ASSERT_TRUE(cell.peek());
    EXPECT_EQ(text_of(*cell.peek()), first);
}

TEST(FaceModels, ThreadsAskingAtOnceCauseOneBuild) {
    std::atomic<int> building{0};
    std::atomic<int> arrived{0};
    std::atomic<bool> all_waited{false};
    // The build ends only once every other thread has asked and waits for it.
    face::ModelCell cell([&]() -> face::Loaded {
        building.fetch_add(1);
        // The time limit makes a cell that lets threads through, or builds twice, fail the checks
        // below rather than hang the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            int waiting = 0;
            // Counted afresh on each pass, since threads may still be starting, may not have their
            // name yet, or may not have reached the lock.
            for (pid_t tid : testkit::threads_named(0, "cell-asker"))
                waiting += testkit::blocked_in(0, tid, testkit::Wait::Lock);
            // The builder runs on one of the eight askers, so seven are left to wait. `arrived`
            // alone would not do: it is raised before get(), so a thread could be counted without
            // having asked yet.
            if (arrived.load() == 8 && waiting == 7) {
                all_waited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Shared by the whole process, so its address can be compared with what each thread got.
        return marker_detector();
    });
    std::vector<std::thread> threads;
    // Sized before any thread starts, and each thread writes only its own slot, so no lock is
    // needed. The slots are read after the joins.
    std::vector<const face::Model*> got(8, nullptr);
    for (int i = 0; i < 8; ++i) {
        // `i` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            arrived.fetch_add(1);
            auto m = cell.get();
            if (m) got[i] = m->get();
        });
        util::name_thread(threads.back(), "cell-asker");
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(all_waited.load()) << "the other threads never all waited for the build";
    // `building` counts calls of the builder itself, independently of the cell's own count below.
    EXPECT_EQ(building.load(), 1);
    EXPECT_EQ(cell.builds(), 1);
    for (auto* m : got) EXPECT_EQ(m, marker_detector().get());
}

TEST(FaceModels, ARuntimeThatCannotStartFailsEveryModelWithItsText) {
    // Runs in a fresh process because starting the runtime affects the whole process: a library
    // already loaded by another test would hide the failure, and the failure would spoil later
    // tests.
    auto body = [] {
        auto start = models::init_runtime("/nonexistent/libonnxruntime.so.1");
        // Reached only if the bad path was accepted; the two unequal strings then make the child
        // fail.
        if (start) testkit::expect_in_child("started", "failed");
        // Built from the actual start error, so the test does not depend on the loader's wording.
        std::string want = "Landmark model failed to load: " + start.error().display();
        auto loaded = face::load("Landmark", face::embedded_landmarks(), face::kLandmarkShape);
        testkit::expect_in_child(text_of(loaded), want);
    };
    IN_FRESH_PROCESS(body);
}
