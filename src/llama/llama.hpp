// llama::Llama: the wrapper of the local model server child process. This build holds only what
// the exit handling needs: the child (when one runs) and `stop`, which kills and reaps it so that
// quitting never leaves a model server behind. Starting the server arrives with the models
// subsystem. Thread-safe: the child sits behind the labelled lock "llama server".
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>

#include "util/sync.hpp"

namespace vedeve::llama {

// False only while the model server runs in its CPU fallback for the rest of the session; the
// cull view shows it. Process-wide.
inline std::atomic<bool> GPU_ACTIVE{true};

class Llama {
public:
    // Starts no process and never fails. `exe_dir` is the executable's folder (where the server
    // program is looked up); `resource_dir` the optional resource folder.
    static std::shared_ptr<Llama> create(std::filesystem::path exe_dir, std::optional<std::filesystem::path> resource_dir);

    Llama(const Llama&) = delete;
    Llama& operator=(const Llama&) = delete;

    // Kills a running server with SIGKILL and waits for it, retrying a wait a signal interrupted;
    // every error is ignored. Does nothing when no server runs.
    void stop();
    // Takes `pid` as the running server (the child of this process); tests use a stand-in process.
    void adopt(pid_t pid);
    bool running();

    const std::filesystem::path& exe_dir() const { return exe_dir_; }

private:
    Llama(std::filesystem::path exe_dir, std::optional<std::filesystem::path> resource_dir);

    std::filesystem::path exe_dir_;
    std::optional<std::filesystem::path> resource_dir_;
    util::Guarded<std::optional<pid_t>> child_{"llama server"};
};

}  // namespace vedeve::llama
