#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "llama/llama.hpp"
#include "platform/recording.hpp"
#include "support/testkit.hpp"
#include "util/sync.hpp"

using namespace vedeve;
using namespace std::chrono_literals;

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

    // With no server running (or after it stopped), the exit handling returns at once and leaves
    // every other child of the process alone.
    pid_t bystander = spawn_sleeper();
    util::ClosableQueue<int> returned;
    std::thread second([&] {
        app::exit_handling(app);
        (void)returned.push(1);
    });
    const bool at_once = bool(returned.pop_for(5s));
    const bool bystander_untouched = waitpid(bystander, nullptr, WNOHANG) == 0;
    ::kill(bystander, SIGKILL);
    (void)waitpid(bystander, nullptr, 0);  // also frees a second exit handling stuck waiting for it
    second.join();
    EXPECT_TRUE(at_once);
    EXPECT_TRUE(bystander_untouched);
    EXPECT_FALSE(app->state()->llama->running());
}
