// A fake-service process for tests that need their fake outside the test's own process (tests of
// the test host, benchmarks): started with a script, read for its one address line, ended with
// SIGTERM when the handle goes. One thread owns a handle.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "util/json.hpp"

namespace vedeve::fakes {

class ServiceProcess {
public:
    // Writes `script` next to nothing the caller owns (a private temporary file), starts
    // build/tests/fake-service with it and waits for its address line. Throws when it does not start.
    static std::unique_ptr<ServiceProcess> start(const json::Json& script);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const std::string& base_url() const { return base_url_; }
    pid_t pid() const { return pid_; }

private:
    ServiceProcess() = default;
    pid_t pid_ = -1;
    std::string base_url_;
    std::filesystem::path script_file_;
};

// The path of the built fake-service tool.
std::filesystem::path fake_service_path();

}  // namespace vedeve::fakes
