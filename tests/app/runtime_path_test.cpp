// The ONNX Runtime library path that setup hands to the cull engine starts the real runtime, and a
// session runs on it: the build puts the library where the installed program looks for it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "cull/engine.hpp"
#include "fakes/app_fakes.hpp"
#include "models/onnx.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"

using namespace vedeve;

TEST(RuntimePath, SetupsPathStartsTheRuntimeAndRunsASession) {
    testkit::TempDir dir;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    testkit::TestApp t;
    ASSERT_TRUE(app::setup(t.app));
    auto state = t.app->state();
    ASSERT_TRUE(state && state->cull);
    const auto& library = state->cull->runtime_library();
    EXPECT_EQ(library.filename(), "libonnxruntime.so.1");
    auto started = models::init_runtime(library);
    ASSERT_TRUE(started) << started.error().display() << " (" << library << ")";

    auto session = models::Session::open(testkit::generated_media("make_onnx_models.py") / "probe.onnx", {});
    ASSERT_TRUE(session) << session.error();
    const std::vector<float> rows = {1, 2, 3};
    const std::vector<std::int64_t> ids = {9};
    auto out = (*session)->run({models::Input::floats("rows", {1, 3}, rows), models::Input::int64s("ids", {1}, ids)},
                               {"sums"});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*(*out)[0].floats())[0], 6.0f);
}
