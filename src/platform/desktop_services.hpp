// The shipped program's eject tool and restart, free of the window toolkit: drives are unmounted
// and powered off by spawning `udisksctl` with an argument vector (never a shell), and a restart
// replaces this process with the given executable after the exit handling. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/services.hpp"

namespace vedeve::platform {

class UdisksEjectTool final : public EjectTool {
public:
    // `tool` is the udisksctl program (a path, or a name looked up on PATH).
    explicit UdisksEjectTool(std::string tool = "udisksctl") : tool_(std::move(tool)) {}
    Result<void> unmount(const std::string& device) override;
    Result<void> power_off(const std::string& drive) override;

private:
    Result<void> run(const std::vector<std::string>& args);
    std::string tool_;
};

class ExecRestarter final : public Restarter {
public:
    explicit ExecRestarter(std::function<void()> exit_handling) : exit_handling_(std::move(exit_handling)) {}
    Result<void> restart(const std::filesystem::path& executable) override;

private:
    std::function<void()> exit_handling_;
};

}  // namespace vedeve::platform
