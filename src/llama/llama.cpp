#include "llama/llama.hpp"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>

namespace vedeve::llama {

std::shared_ptr<Llama> Llama::create(std::filesystem::path exe_dir, std::optional<std::filesystem::path> resource_dir) {
    return std::shared_ptr<Llama>(new Llama(std::move(exe_dir), std::move(resource_dir)));
}

Llama::Llama(std::filesystem::path exe_dir, std::optional<std::filesystem::path> resource_dir)
    : exe_dir_(std::move(exe_dir)), resource_dir_(std::move(resource_dir)) {}

void Llama::stop() {
    auto child = child_.lock();
    if (!*child) return;
    pid_t pid = **child;
    child->reset();
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
}

void Llama::adopt(pid_t pid) { *child_.lock() = pid; }

bool Llama::running() { return child_.lock()->has_value(); }

}  // namespace vedeve::llama
