// fake-service --script FILE: serves the framework's scripted fakes as a process of its own. It
// binds 127.0.0.1 on a free port, prints exactly one line with its base address, and serves until
// SIGTERM or SIGINT. The script may also say {"listener": "raw"} and {"tls": {"ca_file": PATH}}
// (the per-run CA is copied to PATH before the address is printed).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <unistd.h>

#include "fakes/framework.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"

using namespace vedeve;

namespace {

int usage() {
    std::cerr << "usage: fake-service --script FILE\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--script") != 0) return usage();
    std::string text;
    try {
        text = testkit::read_file(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "fake-service: cannot read " << argv[2] << "\n";
        return 1;
    }
    auto script = fakes::parse_script(text);
    if (!script) {
        std::cerr << "fake-service: " << script.error() << "\n";
        return 1;
    }
    auto top = json::parse_strict(text);
    fakes::Options options;
    std::optional<std::filesystem::path> ca_copy;
    if (top->contains("listener")) {
        const auto& l = (*top)["listener"];
        if (l == "raw") options.listener = fakes::Listener::Raw;
        else if (l != "httplib") {
            std::cerr << "fake-service: `listener` must be \"httplib\" or \"raw\"\n";
            return 1;
        }
    }
    if (top->contains("tls")) {
        const auto& t = (*top)["tls"];
        if (!t.is_object() || !t.contains("ca_file") || !t["ca_file"].is_string()) {
            std::cerr << "fake-service: `tls` must be {\"ca_file\": PATH}\n";
            return 1;
        }
        options.tls = true;
        ca_copy = t["ca_file"].get<std::string>();
    }

    // Signals are taken by sigwait below, never by the serving threads.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<fakes::FakeService> svc;
    try {
        svc = fakes::FakeService::start(options);
    } catch (const std::exception& e) {
        std::cerr << "fake-service: " << e.what() << "\n";
        return 1;
    }
    if (auto loaded = svc->load(std::move(*script)); !loaded) {
        std::cerr << "fake-service: " << loaded.error() << "\n";
        _exit(1);
    }
    if (ca_copy) {
        std::error_code ec;
        std::filesystem::copy_file(svc->ca_file(), *ca_copy, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            std::cerr << "fake-service: cannot write " << ca_copy->string() << ": " << ec.message() << "\n";
            _exit(1);
        }
    }
    std::cout << svc->base_url() << std::endl;
    int sig = 0;
    sigwait(&stop_signals, &sig);
    svc->stop();
    std::cout.flush();
    _exit(0);
}
