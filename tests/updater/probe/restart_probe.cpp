// A small program that updates itself the way the application does, built twice (0.2.7 and
// 0.2.8). Usage: update-probe REPORT [ARGS…], started as "{root}/current/bin/update-probe".
// Version 0.2.7 installs the package named by VEDEVE_PROBE_PACKAGE (signed for 0.2.8 by
// VEDEVE_PROBE_SIGNATURE, the base64 of its signature file, against VEDEVE_PROBE_PUBKEY) with the real install code and
// restarts through the real ExecRestarter, whose exit handling writes "exit handling" to REPORT.
// Version 0.2.8 appends what it is to REPORT: its version, process id, executable and arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/desktop_services.hpp"
#include "updater/plugin.hpp"

using namespace vedeve;

namespace {

void append(const char* report, const std::string& line) {
    std::ofstream out(report, std::ios::app);
    out << line << "\n";
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const char* report = argv[1];
    if (std::string(PROBE_VERSION) != "0.2.7") {
        std::string args;
        for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? "|" : "") + argv[i];
        append(report, "version " PROBE_VERSION);
        append(report, "pid " + std::to_string(::getpid()));
        append(report, "exe " + std::filesystem::read_symlink("/proc/self/exe").string());
        append(report, "argv0 " + std::string(argv[0]));
        append(report, "args " + args);
        return 0;
    }
    auto package = updater::package::File::open(env("VEDEVE_PROBE_PACKAGE"));
    if (!package) {
        append(report, "open failed: " + package.error());
        return 3;
    }
    auto updater = updater::Updater::build("https://127.0.0.1:9/vedeve/latest.json", env("VEDEVE_PROBE_PUBKEY"), {},
                                           PROBE_VERSION);
    if (!updater) {
        append(report, "build failed: " + updater.error());
        return 3;
    }
    updater::Update update;
    update.version = "0.2.8";
    update.signature = env("VEDEVE_PROBE_SIGNATURE");
    auto root = updater::running_install_root();
    if (!root) {
        append(report, "no install root: " + root.error());
        return 3;
    }
    auto target = updater->install(update, **package, *root);
    if (!target) {
        append(report, "install failed: " + target.error());
        return 3;
    }
    platform::ExecRestarter restarter([report] { append(report, "exit handling"); });
    auto restarted = restarter.restart(*target);
    append(report, "restart failed: " + (restarted ? std::string("it returned") : restarted.error().display()));
    return 3;
}
