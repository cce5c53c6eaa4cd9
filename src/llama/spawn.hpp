// Starting the model server process. Every start is forked from one long-lived thread
// ("llama-spawn"): the kernel sends a child its parent-death signal when the *thread* that forked
// it ends, and the judge's threads are short-lived. The child gets SIGKILL as that signal (with a
// re-check that the parent still lives), default signal dispositions and an empty signal mask,
// no descriptor beyond its three standard ones, and an argument vector (never a shell).
// Internal to src/llama.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vedeve::llama::detail {

struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program name
    std::filesystem::path cwd;
    // Added to (or replacing in) the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
};

struct Spawned {
    pid_t pid = -1;
    int stderr_fd = -1;  // read end of the child's standard error; the caller owns it
};

// Starts the command with standard input and output on the null device and standard error on a
// pipe. The error is the system's text of what failed (the exec included).
Result<Spawned, std::string> spawn_server(const Command& command);

}  // namespace vedeve::llama::detail
