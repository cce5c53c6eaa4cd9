// fake-llama-server: a stand-in for llama.cpp's "llama-server", for the model-server tests. A test
// copies it as "llama-server" into a candidate folder and scripts it through the JSON file named
// by the inherited variable FAKE_LLAMA_SCRIPT:
//   "record": PATH       written first: {"argv", "cwd", "env", "blocked" (signal numbers),
//                        "sigpipe" ("default", "ignored" or "handled"), "pid"}
//   "stderr": [line…]    written to standard error first, each with CRLF; a line is a string, or
//                        {"hex": "…"} for bytes that are not UTF-8
//   "exit": N            exits at once with status N…
//   "exit_under_gpu": true  …but only when started with "-ngl" "99"
//   "hang": true         never listens
//   "impostor": true     never listens itself: a process of its own (its child, ended with it)
//                        serves the socket instead, and says "impostor listening" on standard
//                        error once it does
//   "settings", "routes" the framework's script; the "llama" route module is always installed
//                        (health, key and chat answers: fakes/llama_fake.hpp)
// Otherwise it serves on the Unix socket named by "--host" (which, as for the real server, ends in
// ".sock") until it is killed. Like the real server it leaves SIGPIPE at its default, so writing to
// a closed log pipe ends it.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fakes/framework.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"

extern char** environ;

using namespace vedeve;

namespace {

[[noreturn]] void die(const std::string& why) {
    std::string line = "fake-llama-server: " + why + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    _exit(1);
}

void write_err(const std::string& bytes) {
    std::string out = bytes + "\r\n";
    (void)!::write(STDERR_FILENO, out.data(), out.size());
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void record(const std::filesystem::path& path, int argc, char** argv) {
    json::Json r = json::Json::object();
    json::Json args = json::Json::array();
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    r["argv"] = args;
    r["cwd"] = std::filesystem::current_path().string();
    json::Json env = json::Json::array();
    for (char** e = environ; e && *e; ++e) env.push_back(*e);
    r["env"] = env;
    sigset_t mask;
    sigemptyset(&mask);
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    json::Json blocked = json::Json::array();
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&mask, sig) == 1) blocked.push_back(sig);
    r["blocked"] = blocked;
    struct sigaction pipe_action {};
    sigaction(SIGPIPE, nullptr, &pipe_action);
    r["sigpipe"] = pipe_action.sa_handler == SIG_DFL ? "default" : pipe_action.sa_handler == SIG_IGN ? "ignored" : "handled";
    r["pid"] = static_cast<int>(::getpid());
    auto tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << json::write(r);
        if (!out) die("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path);
}

std::string arg_after(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const char* script_path = std::getenv("FAKE_LLAMA_SCRIPT");
    if (!script_path) die("FAKE_LLAMA_SCRIPT is not set");
    std::string text;
    try {
        text = testkit::read_file(script_path);
    } catch (const std::exception&) {
        die(std::string("cannot read ") + script_path);
    }
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) die("the script is not a JSON object");
    json::Json script = *parsed;

    if (script.contains("record")) record(script["record"].get<std::string>(), argc, argv);
    if (script.contains("stderr"))
        for (const auto& line : script["stderr"])
            write_err(line.is_string() ? line.get<std::string>() : from_hex(line["hex"].get<std::string>()));
    if (script.contains("exit")) {
        bool gpu = arg_after(argc, argv, "-ngl") == "99";
        if (!script.value("exit_under_gpu", false) || gpu) _exit(script["exit"].get<int>());
    }
    if (script.value("hang", false))
        for (;;) ::pause();

    const std::string host = arg_after(argc, argv, "--host");
    if (host.size() < 5 || host.substr(host.size() - 5) != ".sock") die("needs --host PATH.sock");
    const bool impostor = script.value("impostor", false);
    if (impostor) {
        const pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) die("fork failed");
        if (pid > 0)
            for (;;) ::pause();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) _exit(0);
    }

    json::Json framework = json::Json::object();
    json::Json modules = json::Json::array({"llama"});
    framework["modules"] = modules;
    if (script.contains("settings")) framework["settings"] = script["settings"];
    if (script.contains("routes")) framework["routes"] = script["routes"];
    auto parsed_script = fakes::parse_script(json::write(framework));
    if (!parsed_script) die(parsed_script.error());

    fakes::Options options;
    options.listener = fakes::Listener::Raw;
    options.unix_socket = host;
    std::unique_ptr<fakes::FakeService> svc;
    try {
        svc = fakes::FakeService::start(options);
    } catch (const std::exception& e) {
        die(e.what());
    }
    if (auto loaded = svc->load(std::move(*parsed_script)); !loaded) die(loaded.error());
    if (impostor) write_err("impostor listening");
    for (;;) ::pause();
}
