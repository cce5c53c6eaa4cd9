// llama::Llama: owns the local model server, llama.cpp's "llama-server" shipped with the program.
// It finds the executable once, starts the server on demand with a fresh random key (in its
// environment, never on its command line) listening on a Unix socket in a new private folder
// (mode 0700, in the user's runtime folder or /tmp), so no other local process can stand in for
// it, and every exchange checks that the listener is the child itself. It waits until the model
// has loaded, copies the server's standard error to ours as "llama: …" lines, and stops it
// (removing the socket's folder) on request or at exit. The server shipped for Linux is built for
// the processor only, so it always runs there.
// Thread-safe: the child sits behind the labelled lock "llama server", held for a whole start; the
// last-use time behind "llama idle". The server is forked from one long-lived thread of its own,
// so the kernel's parent-death signal (SIGKILL) ends it only when the whole program ends.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "llama/http.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::models {
class Manager;
}

namespace vedeve::llama {

// Whether the judge runs on a GPU, as the cull view shows it: never here, where the model server
// is built without a GPU back end and is started with no layers offloaded ("-ngl 0").
inline constexpr bool ON_GPU = false;

// A healthy server: where it answers and the key every request except "/health" must carry.
struct Server {
    Endpoint endpoint;
    std::string key;
};

// The waits of a start; the defaults are the shipped ones, tests shorten them.
struct Timing {
    std::chrono::milliseconds health_every{1000};  // between two "/health" requests
    unsigned health_timeout_s = 3;                 // read time-out of one "/health" request
    std::chrono::milliseconds load_limit{120'000};  // until the model must have loaded
};

// Where the diagnostic lines go ("llama: …", one call per line, without the line break). Standard
// error unless a test collects them.
using LogSink = std::function<void(std::string_view line)>;
void write_to_stderr(std::string_view line);

class Llama {
public:
    // Finds the executable in the candidate folders (the executable's folder; the resource folder
    // joined with "llama", then itself; the folder above the executable's joined with "Resources"
    // and "llama", then "Resources"), trying "llama-server" and then
    // "llama-server-universal-apple-darwin" in each; the first regular file wins. Looks only at the
    // file system; never fails.
    static std::shared_ptr<Llama> create(std::shared_ptr<models::Manager> manager, std::filesystem::path exe_dir,
                                         std::optional<std::filesystem::path> resource_dir, Timing timing = {},
                                         LogSink log = write_to_stderr);

    Llama(const Llama&) = delete;
    Llama& operator=(const Llama&) = delete;

    // A healthy server, started when none runs (a server that died is reaped first). Blocks for
    // up to about four minutes: call it from a blocking or plain thread.
    Result<Server> ensure();
    // Kills the server with SIGKILL, if one runs, and waits for it. Keeps the CPU mode once chosen.
    void stop();
    // Records a use of the server now (the judge calls it after each exchange).
    void touch();
    // The monotonic time of the last use (construction, a successful start or `touch`).
    util::Clock::time_point last_use();

    const std::optional<std::filesystem::path>& executable() const { return executable_; }
    // Test seams: take `pid` as the running server (a child of this process), and whether a
    // server is held, and its process id.
    void adopt(pid_t pid);
    bool running();
    std::optional<pid_t> pid();

private:
    Llama(std::shared_ptr<models::Manager> manager, std::optional<std::filesystem::path> executable, Timing timing,
          LogSink log);

    struct Child {
        pid_t pid = -1;
        std::optional<int> status;  // the wait status, once known
        std::string key;
        std::filesystem::path folder;  // the private folder of its socket; removed with the child
    };
    struct Inner {
        std::optional<Child> child;
    };
    // One start attempt. `logged` is false for failures before the server ran (no socket, no
    // process), which only the caller reports.
    struct StartFailure {
        error::AppError error;
        bool logged = true;
    };
    Result<Server, StartFailure> start(Inner& inner);

    std::shared_ptr<models::Manager> manager_;
    std::optional<std::filesystem::path> executable_;
    Timing timing_;
    LogSink log_;
    util::Guarded<Inner> inner_{"llama server"};
    util::Guarded<util::Clock::time_point> idle_{"llama idle"};
};

// The test host's stand-in folder of the model server: when set, `Llama::create` looks only there
// (for both names) in place of the candidate folders; none puts the search back. Call before setup.
void use_server_folder(std::optional<std::filesystem::path> folder);

// A wait status as the system displays it: "exit status: 3", "signal: 9 (SIGKILL)".
std::string describe_status(int wait_status);

// The name of the server's socket in its private folder. llama-server listens on a Unix socket
// when its host ends in ".sock".
inline constexpr const char* kSocketName = "llama.sock";

}  // namespace vedeve::llama
