#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "llama/llama.hpp"
#include "platform/recording.hpp"
#include "support/testkit.hpp"

using namespace vedeve;

extern char** environ;

namespace {

pid_t spawn_sleeper() {
    char sleep_path[] = "/bin/sleep";
    char arg[] = "600";
    char* argv[] = {sleep_path, arg, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    return pid;
}

}  // namespace

TEST(Llama, ExitHandlingKillsAndReapsTheModelServer) {
    testkit::TempDir dir;
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    platform::RecordingServices doubles;
    struct NoEvents : app::Emitter {
        Result<void> emit(std::string_view, const json::Json&) override { return {}; }
    };
    auto app = std::make_shared<app::App>(std::make_shared<NoEvents>(), doubles.services());
    ASSERT_TRUE(app::setup(app).has_value());

    pid_t server = spawn_sleeper();
    app->state()->llama->adopt(server);
    EXPECT_TRUE(app->state()->llama->running());
    app::exit_handling(app);
    // Reaped already: the pid is no longer our child, and nothing runs under it.
    EXPECT_EQ(waitpid(server, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(app->state()->llama->running());

    // With no server running (or after it stopped), the exit handling returns at once.
    app::exit_handling(app);
}
