// vusk-vedeve-testhost: the core behind the loopback host, for tests only (never installed). It
// refuses to start without XDG_DATA_HOME and XDG_CACHE_HOME, so a test never opens the user's
// real database; every remote address it is not given is a closed local port, and plain http to
// a loopback host is allowed (its fakes speak it); the platform services are the recording
// doubles. Its only output line is the ready line
// "VUSK_TESTHOST http://127.0.0.1:PORT/ TOKEN". SIGTERM and SIGINT end it after the exit handling.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <unistd.h>

#include "app/setup.hpp"
#include "platform/recording.hpp"
#include "platform/remotes.hpp"
#include "testhost/event_stream.hpp"
#include "testhost/knobs.hpp"
#include "testhost/loopback_host.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"

using namespace vedeve;

namespace {

[[noreturn]] void die(const std::string& text, int code) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    _exit(code);
}

}  // namespace

int main() {
    if (!std::getenv("XDG_DATA_HOME") || !std::getenv("XDG_CACHE_HOME"))
        die("vusk-vedeve-testhost: XDG_DATA_HOME and XDG_CACHE_HOME must be set", 2);

    platform::RecordingServices doubles;
    if (auto knobs = testhost::apply_test_knobs(doubles); !knobs) die("vusk-vedeve-testhost: " + knobs.error(), 2);

    // Blocked before any thread starts, so only the signal thread below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    platform::use_closed_port_defaults();
    platform::allow_loopback_http();

    auto events = std::make_shared<testhost::EventStream>();
    auto app = std::make_shared<app::App>(events, doubles.services());

    if (auto ok = app::setup(app); !ok) die("Failed to setup app: " + ok.error().display(), 1);

    const std::string token = util::random_hex(32);
    auto* host = new testhost::LoopbackHost(app, events, doubles, token);
    int port = host->bind();
    if (port == 0) die("vusk-vedeve-testhost: cannot bind 127.0.0.1", 1);

    auto stopper = util::spawn_thread("Stop signals", [app, stop_signals] {
        int received = 0;
        sigwait(&stop_signals, &received);
        app::exit_handling(app);
        _exit(0);
    });
    if (!stopper) die("vusk-vedeve-testhost: " + stopper.error().display(), 1);

    std::printf("VUSK_TESTHOST http://127.0.0.1:%d/ %s\n", port, token.c_str());
    std::fflush(stdout);
    host->listen();
    _exit(1);
}
