// The model-server tests' stand-in install: the fake llama-server copied as "llama-server" into a
// temporary executable folder, its script, Gemma's two files and a manager that calls Gemma ready,
// and the diagnostic lines a Llama writes.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "llama/llama.hpp"
#include "models/catalogue.hpp"
#include "models/manager.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"

namespace vedeve::llama_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Diagnostic lines as a Llama writes them; shared, as the log thread may outlive a test's objects.
struct Lines {
    std::mutex m;
    std::vector<std::string> lines;

    std::vector<std::string> all() {
        std::lock_guard lk(m);
        return lines;
    }
    // True once a line equal to `line` has arrived (within `limit`).
    bool wait_for(const std::string& line, std::chrono::milliseconds limit = 5000ms) {
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            for (const auto& l : all())
                if (l == line) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // The lines other than the server's own log ("llama: request …", "llama: fake-…").
    std::vector<std::string> own() {
        std::vector<std::string> out;
        for (const auto& l : all())
            if (l.find("start failed") != std::string::npos || l.find("falling back") != std::string::npos) out.push_back(l);
        return out;
    }
};

inline llama::Timing fast_timing() {
    llama::Timing t;
    t.health_every = 20ms;
    t.health_timeout_s = 3;
    t.load_limit = 10000ms;
    return t;
}

struct FakeInstall {
    testkit::TempDir dir;
    fs::path bin = dir / "bin";
    fs::path script_file = dir / "script.json";
    fs::path record_file = dir / "record.json";
    std::shared_ptr<models::Manager> manager = models::Manager::create(dir / "models");
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();

    // `script`: the fake's JSON script without "record", which is added.
    explicit FakeInstall(json::Json script = json::Json::object()) {
        fs::create_directories(bin);
        fs::copy_file(fs::path(VEDEVE_BINARY_DIR) / "tests" / "fake-llama-server", bin / "llama-server");
        set_script(std::move(script));
        fs::create_directories(gemma());
        testkit::write_file(gemma() / "gemma-4-e4b-it-q4_0.gguf", "model");
        testkit::write_file(gemma() / "mmproj-gemma-4-e4b-it-bf16.gguf", "projector");
        manager->set(models::GEMMA.id, models::ModelState::ready());
    }

    fs::path gemma() const { return manager->model_folder(models::GEMMA); }

    void set_script(json::Json script) {
        script["record"] = record_file.string();
        testkit::write_file(script_file, json::write(script));
        ::setenv("FAKE_LLAMA_SCRIPT", script_file.c_str(), 1);
        fs::remove(record_file);
    }

    std::shared_ptr<llama::Llama> llama(llama::Timing timing = fast_timing()) {
        auto sink = lines;
        return llama::Llama::create(manager, bin, std::nullopt, timing, [sink](std::string_view line) {
            std::lock_guard lk(sink->m);
            sink->lines.emplace_back(line);
        });
    }

    // What the last started fake recorded about itself.
    json::Json record() const {
        for (int i = 0; i < 500 && !fs::exists(record_file); ++i) std::this_thread::sleep_for(10ms);
        return json::parse_strict(testkit::read_file(record_file)).value();
    }
};

// True while `pid` names a process that has not ended (a zombie counts as ended).
inline bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The process's command line as one text, arguments separated by spaces.
inline std::string cmdline(pid_t pid) {
    std::string raw = testkit::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (auto& c : raw)
        if (c == '\0') c = ' ';
    return raw;
}

}  // namespace vedeve::llama_test
