// The shipped program's eject tool and restart, free of the window toolkit: drives are unmounted
// and powered off by spawning `udisksctl` with an argument vector (never a shell), and a restart
// replaces this process with the given executable after the exit handling, passing it the
// arguments this process was started with. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/services.hpp"

namespace vedeve::platform {

// Each request runs the tool once with standard input from /dev/null and no other descriptor of
// this process, collects its standard output and error, and waits at most `bound`; a tool still
// running then is killed and reaped, and the request fails with what it wrote so far.
class UdisksEjectTool final : public EjectTool {
public:
    // `tool` is the udisksctl program (a path, or a name looked up on PATH).
    explicit UdisksEjectTool(std::string tool = "udisksctl",
                             std::chrono::milliseconds bound = std::chrono::minutes(2))
        : tool_(std::move(tool)), bound_(bound) {}
    Result<void, EjectFailure> unmount(const std::string& device) override;
    Result<void, EjectFailure> power_off(const std::string& drive) override;

private:
    Result<void, EjectFailure> run(const std::vector<std::string>& args);
    std::string tool_;
    std::chrono::milliseconds bound_;
};

class ExecRestarter final : public Restarter {
public:
    explicit ExecRestarter(std::function<void()> exit_handling) : exit_handling_(std::move(exit_handling)) {}
    Result<void> restart(const std::filesystem::path& executable) override;

private:
    std::function<void()> exit_handling_;
};

}  // namespace vedeve::platform
