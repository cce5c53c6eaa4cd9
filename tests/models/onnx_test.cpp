// The ONNX Runtime start-up and the session layer, on the real library the build puts beside the
// program. The start-up's outcome is fixed for the whole process, so each start-up case runs in a
// child process of its own (a re-run of this test program); the session tests share one
// successfully started runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "models/manager.hpp"
#include "models/onnx.hpp"
#include "support/media.hpp"
#include "support/fresh_process.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;

namespace {

// Checks that the runtime's start-up gives one lasting outcome per process, and that sessions
// describe, run and refuse as they should once it has started. A start-up case passes the
// outcome's text and the expected text to expect_in_child inside a lambda, which IN_FRESH_PROCESS
// runs in a child. Most session tests get their session from probe(), which starts the real
// library in the current process first, because opening a session before that is an error. Both
// libraries are found under the build folder, while the models come from a generator script.
fs::path real_library() { return fs::path(VEDEVE_BINARY_DIR) / "lib" / "vusk-vedeve" / "libonnxruntime.so.1"; }
fs::path fake_library() { return fs::path(VEDEVE_BINARY_DIR) / "tests" / "vedeve-fake-onnxruntime.so"; }
fs::path models_dir() { return testkit::generated_media("make_onnx_models.py"); }

// Expected when the file is there but can't be used as a runtime; missing() below is for a path
// with no regular file behind it.
const std::string kBroken = "The photo analysis engine couldn't start. Reinstall VuskVedeve, then restart it.";
// The path is quoted exactly as it was given, so the empty path yields "()" in the message.
std::string missing(const std::string& path) {
    return "The photo analysis engine is missing from this install (" + path + "). Reinstall VuskVedeve.";
}

// The text of init_runtime's outcome: "ok" or the failure.
std::string outcome(const fs::path& library) {
    // Calling this again in the same process is harmless: init_runtime then reports the first
    // outcome, whatever path it is given.
    auto r = models::init_runtime(library);
    return r ? "ok" : r.error().display();
}

// A session that sums rows and counts ids on, from the probe model.
std::unique_ptr<models::Session> probe() {
    // EXPECT is used because ASSERT returns without a value and so can't stand in a function that
    // returns one. A failure gives a null pointer instead, which callers must check before use.
    EXPECT_EQ(outcome(real_library()), "ok");
    auto s = models::Session::open(models_dir() / "probe.onnx", {});
    EXPECT_TRUE(s) << (s ? "" : s.error());
    return s ? std::move(*s) : nullptr;
}

}  // namespace

TEST(RuntimeStart, EachOutcomeInItsOwnProcess) {
    testkit::TempDir tmp;
    fs::create_directories(tmp / "a folder");
    // The link must be followed to the real file: it counts as a library, while the folder beside
    // it counts as missing.
    fs::create_symlink(real_library(), tmp / "libonnxruntime.so.1");
    // A genuine shared library without the OrtGetApiBase entry point, so it can be loaded but not
    // used as a runtime.
    const std::string zlib = "/lib/x86_64-linux-gnu/libz.so.1";

    struct Case {
        const char* name;
        fs::path library;
        std::string want;
    };
    // The first two start, the next three have no regular file at the path, and the last two have
    // a file that is no usable runtime. The probe model serves as a file that exists but is not a
    // shared library.
    const std::vector<Case> cases = {
        {"the real library", real_library(), "ok"},
        {"a symbolic link to it", tmp / "libonnxruntime.so.1", "ok"},
        {"a folder", tmp / "a folder", missing((tmp / "a folder").string())},
        {"the empty path", fs::path(), missing("")},
        {"no file", tmp / "nothing.so", missing((tmp / "nothing.so").string())},
        {"a library that is no runtime", zlib, kBroken},
        {"a file that is no library", models_dir() / "probe.onnx", kBroken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing the case by reference is fine, as the lambda is used up within the same turn
        // of the loop.
        auto body = [&] { testkit::expect_in_child(outcome(c.library), c.want); };
        IN_FRESH_PROCESS(body);
    }
}

TEST(RuntimeStart, ARuntimeThatRefusesTheApiVersionOrTheEnvironment) {
    ::setenv("VEDEVE_FAKE_ORT", "refuse", 1);
    // The variable is set before the child starts the fake library, whose get_api reads it. With
    // "refuse" it returns NULL, and no text from the library is available, so the general message
    // is expected.
    auto refused = [] { testkit::expect_in_child(outcome(fake_library()), kBroken); };
    IN_FRESH_PROCESS(refused);
    ::setenv("VEDEVE_FAKE_ORT", "env", 1);
    // With "env" get_api returns a table whose CreateEnv hands back a non-null status. The text
    // that GetErrorMessage gives for it follows the colon in the expected message.
    auto env_failed = [] {
        testkit::expect_in_child(outcome(fake_library()), "The photo analysis engine couldn't start: fake environment failure");
    };
    IN_FRESH_PROCESS(env_failed);
    ::unsetenv("VEDEVE_FAKE_ORT");
}

TEST(RuntimeStart, TheFirstOutcomeStaysWhateverPathComesLater) {
    // A failure stays, even once the library is there...
    auto failure_stays = [] {
        // The first call needs a statement of its own: the operands of + may be evaluated in any
        // order, and this test depends on which path is tried first.
        auto first = outcome("/nonexistent/libonnxruntime.so.1");
        // The second call names a library that would start, yet it must return the earlier
        // failure, earlier path included.
        testkit::expect_in_child(outcome(real_library()) + " | " + first, missing("/nonexistent/libonnxruntime.so.1") + " | " + first);
    };
    IN_FRESH_PROCESS(failure_stays);
    // ...and so does a success, whatever path comes later.
    auto success_stays = [] {
        auto first = outcome(real_library());
        // The order of the two later calls doesn't matter here, since both must repeat the first
        // success.
        testkit::expect_in_child(first + " " + outcome("/nonexistent") + " " + outcome(""), "ok ok ok");
    };
    IN_FRESH_PROCESS(success_stays);
}

TEST(RuntimeStart, EightThreadsCallingAtOnceStartItOnce) {
    auto race = [] {
        // Each thread writes only its own slot, so no lock is needed, and the joins below come
        // before the slots are read.
        std::array<std::string, 8> got;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The index is captured by value because the loop goes on changing it while the thread
            // runs.
            threads.emplace_back([&, i] { got[i] = outcome(real_library()); });
        }
        for (auto& t : threads) t.join();
        std::string all;
        for (const auto& g : got) all += g + " ";
        // Eight times "ok" alone would also fit eight separate starts; the count of 1 at the end
        // rules that out.
        testkit::expect_in_child(all + std::to_string(models::runtime_start_count()), "ok ok ok ok ok ok ok ok 1");
    };
    IN_FRESH_PROCESS(race);
}

TEST(RuntimeStart, NoSessionBeforeTheRuntimeStarted) {
    // This needs a fresh process because another test may already have started the runtime in this
    // one.
    auto early = [] {
        auto s = models::Session::open(models_dir() / "probe.onnx", {});
        testkit::expect_in_child(s ? "opened" : s.error(), "ONNX Runtime has not been started");
    };
    IN_FRESH_PROCESS(early);
}

TEST(RuntimeStart, SetupsLibraryPathIsTheBuiltLibrary) {
    // Only paths are compared and nothing is started, so this can run in the shared process.
    EXPECT_EQ(models::onnx_runtime(fs::path(VEDEVE_BINARY_DIR) / "lib" / "vusk-vedeve"), real_library());
    EXPECT_TRUE(fs::is_regular_file(real_library()));
}

TEST(OnnxSession, DescribesTheModelsInputsAndOutputs) {
    auto s = probe();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->inputs().size(), 2u);
    EXPECT_EQ(s->inputs()[0].name, "rows");
    EXPECT_EQ(s->inputs()[0].type, models::ElementType::Float);
    // -1 stands for a dimension that the model leaves open, here the number of rows. Error
    // messages print it as "?".
    EXPECT_EQ(s->inputs()[0].shape, (std::vector<std::int64_t>{-1, 3}));
    EXPECT_EQ(s->inputs()[1].name, "ids");
    EXPECT_EQ(s->inputs()[1].type, models::ElementType::Int64);
    ASSERT_EQ(s->outputs().size(), 2u);
    EXPECT_EQ(s->outputs()[0].name, "sums");
    EXPECT_EQ(s->outputs()[1].name, "ids_next");
    EXPECT_EQ(s->outputs()[1].type, models::ElementType::Int64);
}

TEST(OnnxSession, RunsFloatAndInt64TensorsFromAFileAndFromBytes) {
    ASSERT_EQ(outcome(real_library()), "ok");
    // Two rows of three: 1+2+3 is 6 and 4.5-5+0.25 is -0.25. These values are exact in binary, so
    // the sums can be compared with ==.
    const std::vector<float> rows = {1, 2, 3, 4.5f, -5, 0.25f};
    const std::vector<std::int64_t> ids = {41, -7};
    auto bytes = testkit::read_file(models_dir() / "probe.onnx");
    // The two entries turn off spinning, so idle runtime threads sleep instead of using up a core
    // while they wait for work.
    models::SessionOptions options{2, 1, {{"session.intra_op.allow_spinning", "0"}, {"session.inter_op.allow_spinning", "0"}}};
    auto from_file = models::Session::open(models_dir() / "probe.onnx", options);
    auto from_bytes = models::Session::from_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), options);
    for (auto* s : {&from_file, &from_bytes}) {
        ASSERT_TRUE(*s) << s->error();
        // The outputs are asked for in the reverse of the model's order, which shows that results
        // follow the request and not the model.
        auto out = (**s)->run({models::Input::floats("rows", {2, 3}, rows), models::Input::int64s("ids", {2}, ids)},
                              {"ids_next", "sums"});
        ASSERT_TRUE(out) << out.error();
        ASSERT_EQ(out->size(), 2u);
        EXPECT_EQ((*out)[0].name(), "ids_next");
        EXPECT_EQ((*out)[0].shape(), (std::vector<std::int64_t>{2}));
        auto next = (*out)[0].int64s();
        ASSERT_TRUE(next);
        EXPECT_EQ(std::vector<std::int64_t>(next->begin(), next->end()), (std::vector<std::int64_t>{42, -6}));
        auto sums = (*out)[1].floats();
        ASSERT_TRUE(sums);
        EXPECT_EQ(std::vector<float>(sums->begin(), sums->end()), (std::vector<float>{6, -0.25f}));
        // Reading an output as the other element type is an error naming it, not a reinterpretation.
        auto wrong = (*out)[0].floats();
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error(), "the output \"ids_next\" holds int64 values, not float");
    }
}

TEST(OnnxSession, EmptyTensorsRunToEmptyOutputs) {
    auto s = probe();
    ASSERT_TRUE(s);
    // Zero rows is a valid size for the open dimension, and a shape of [0, 3] needs no values, so
    // empty data fits it.
    auto out = s->run({models::Input::floats("rows", {0, 3}, {}), models::Input::int64s("ids", {0}, {})},
                      {"sums", "ids_next"});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)[0].shape(), (std::vector<std::int64_t>{0}));
    EXPECT_TRUE((*out)[0].floats()->empty());
    EXPECT_TRUE((*out)[1].int64s()->empty());
}

TEST(OnnxSession, InputsThatDoNotFitTheModelAreRefusedBeforeTheRun) {
    auto s = probe();
    ASSERT_TRUE(s);
    const std::vector<float> six(6, 1.0f);
    const std::vector<float> five(5, 1.0f);
    const std::vector<std::int64_t> two = {1, 2};
    struct Case {
        std::vector<models::Input> inputs;
        std::vector<std::string> outputs;
        std::string want;
    };
    // The first case also has five values for a shape of two, so the type must be checked before
    // the count. Shapes [3, 2] and [6] match their six values, leaving only the shape to refuse. A
    // negative size in an input is an error, although the message prints it as "?" just like the
    // model's open dimension.
    const std::vector<Case> cases = {
        {{models::Input::floats("rows", {2, 3}, six), models::Input::floats("ids", {2}, five)},
         {"sums"},
         "input \"ids\" must be int64, not float"},
        {{models::Input::floats("rows", {3, 2}, six), models::Input::int64s("ids", {2}, two)},
         {"sums"},
         "input \"rows\" has shape [3, 2], the model takes [?, 3]"},
        {{models::Input::floats("rows", {6}, six), models::Input::int64s("ids", {2}, two)},
         {"sums"},
         "input \"rows\" has shape [6], the model takes [?, 3]"},
        {{models::Input::floats("rows", {-2, 3}, six), models::Input::int64s("ids", {2}, two)},
         {"sums"},
         "input \"rows\" has shape [?, 3], the model takes [?, 3]"},
        // Fewer values than the shape needs would have the runtime read past them.
        {{models::Input::floats("rows", {2, 3}, five), models::Input::int64s("ids", {2}, two)},
         {"sums"},
         "input \"rows\" holds 5 values for shape [2, 3]"},
        {{models::Input::floats("pixels", {2, 3}, six)}, {"sums"}, "the model has no input named \"pixels\""},
        {{models::Input::floats("rows", {2, 3}, six), models::Input::int64s("ids", {2}, two)},
         {"embeds"},
         "the model has no output named \"embeds\""},
    };
    for (const auto& c : cases) {
        auto out = s->run(c.inputs, c.outputs);
        ASSERT_FALSE(out) << c.want;
        EXPECT_EQ(out.error(), c.want);
    }
    // The runtime's own refusals come back as its text: a missing input, a mismatch between inputs.
    auto missing_input = s->run({models::Input::floats("rows", {2, 3}, six)}, {"sums"});
    ASSERT_FALSE(missing_input);
    EXPECT_NE(missing_input.error().find("ids"), std::string::npos) << missing_input.error();
}

TEST(OnnxSession, ModelsThatCannotLoadGiveTheRuntimesText) {
    ASSERT_EQ(outcome(real_library()), "ok");
    testkit::TempDir tmp;
    auto corrupt = models::Session::open(models_dir() / "dino_corrupt.onnx", {});
    ASSERT_FALSE(corrupt);
    EXPECT_FALSE(corrupt.error().empty());
    auto absent = models::Session::open(tmp / "model.onnx", {});
    ASSERT_FALSE(absent);
    EXPECT_NE(absent.error().find("model.onnx"), std::string::npos) << absent.error();
    const std::uint8_t junk[] = {1, 2, 3, 4};
    EXPECT_FALSE(models::Session::from_bytes(junk, {}));
    // An empty span must come back as an error like any other bytes that hold no model.
    EXPECT_FALSE(models::Session::from_bytes({}, {}));
}

// One session is shared by six threads without a lock, and each thread checks its own answers.
TEST(OnnxSession, RunsFromManyThreadsAtOnce) {
    auto s = probe();
    ASSERT_TRUE(s);
    std::vector<std::thread> threads;
    // An array of bool gives each thread a separate object to write. A vector<bool> packs its
    // elements into shared words, and writing neighbours from different threads would be a data
    // race.
    std::array<bool, 6> right{};
    for (std::size_t t = 0; t < right.size(); ++t) {
        threads.emplace_back([&, t] {
            bool ok = true;
            for (int i = 0; i < 50 && ok; ++i) {
                // Each thread has its own range of values, 0 to 49, 100 to 149 and so on up to
                // 549, so an answer meant for another thread would be noticed.
                const float v = static_cast<float>(t * 100 + i);
                const std::vector<float> rows = {v, v, v};
                const std::vector<std::int64_t> ids = {static_cast<std::int64_t>(v)};
                auto out = s->run({models::Input::floats("rows", {1, 3}, rows), models::Input::int64s("ids", {1}, ids)},
                                  {"sums", "ids_next"});
                // For thread 2 and turn 7, v is 207, the sum must be 621 and the next id 208;
                // whole numbers this small are exact in a float. The && chain tests out first, so
                // a failed run is never dereferenced.
                ok = out && (*(*out)[0].floats())[0] == 3 * v && (*(*out)[1].int64s())[0] == ids[0] + 1;
            }
            // The threads only record their result; the expectations run on the main thread after
            // the joins.
            right[t] = ok;
        });
    }
    for (auto& t : threads) t.join();
    for (bool ok : right) EXPECT_TRUE(ok);
}
