#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "llama/fake_server.hpp"
#include "llama/http.hpp"
#include "llama/llama.hpp"
#include "platform/recording.hpp"
#include "support/testkit.hpp"
#include "util/sha256.hpp"
#include "util/sync.hpp"

using namespace vedeve;
using namespace vedeve::llama_test;
using namespace std::chrono_literals;

extern char** environ;

namespace {

pid_t spawn_sleeper() {
    char sleep_path[] = "/bin/sleep";
    char arg[] = "600";
    char* argv[] = {sleep_path, arg, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    return pid;
}

// As in the test host: SIGPIPE ignored, SIGTERM and SIGINT blocked, before the first server
// start (whose thread inherits the mask).
void mask_like_the_test_host() {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

std::vector<std::string> strings(const json::Json& list) {
    std::vector<std::string> out;
    for (const auto& v : list) out.push_back(v.get<std::string>());
    return out;
}

std::string chat(const llama::Server& s, std::string_view key) {
    auto r = llama::http(s.endpoint, "POST", "/v1/chat/completions", R"({"messages":[]})", 30, key);
    return r ? std::to_string(r->status) : r.error();
}

}  // namespace

TEST(Llama, StartsTheServerWithItsCommandLineFolderAndCleanSignals) {
    mask_like_the_test_host();
    FakeInstall fake(json::Json{{"settings", {{"llama", {{"health_503", 3}}}}}, {"stderr", {"loading the model", "ready"}}});
    auto llama = fake.llama();
    auto server = llama->ensure();
    ASSERT_TRUE(server) << server.error().display();
    auto rec = fake.record();

    const auto g = fake.gemma();
    const fs::path socket = server->endpoint.socket;
    EXPECT_EQ(strings(rec["argv"]),
              (std::vector<std::string>{(fake.bin / "llama-server").string(), "-m", (g / "gemma-4-e4b-it-q4_0.gguf").string(),
                                        "--mmproj", (g / "mmproj-gemma-4-e4b-it-bf16.gguf").string(), "-c", "8192",
                                        "--parallel", "2", "--host", socket.string(), "--no-webui", "-ngl", "0"}));
    // The socket sits alone in a new folder that only this user may enter, and the child listens.
    EXPECT_EQ(socket.filename(), "llama.sock");
    EXPECT_EQ(socket.parent_path().filename().string().rfind("vusk-vedeve-llama-", 0), 0u) << socket;
    struct stat folder {};
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(server->endpoint.pid, rec["pid"].get<int>());
    EXPECT_EQ(fs::path(rec["cwd"].get<std::string>()), fs::canonical(fake.bin));
    // No loader variable; the key, and only there.
    int keys = 0;
    for (const auto& e : strings(rec["env"])) {
        EXPECT_NE(e.rfind("DYLD_", 0), 0u) << e;
        EXPECT_NE(e.rfind("LD_LIBRARY_PATH=", 0), 0u) << e;
        if (e == "LLAMA_API_KEY=" + server->key) ++keys;
    }
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(server->key.size(), 64u);
    EXPECT_EQ(rec["sigpipe"], "default");
    EXPECT_EQ(rec["blocked"], json::Json::array());

    // Three "Loading model" answers, then healthy; the server's own lines are ours. A busy machine
    // can let one health request outlive its time limit and be asked again, so the count is a floor.
    EXPECT_TRUE(fake.lines->wait_for("llama: loading the model"));
    EXPECT_TRUE(fake.lines->wait_for("llama: ready"));
    auto log = llama::http(server->endpoint, "GET", "/__fake/log", std::nullopt, 3);
    ASSERT_TRUE(log);
    int health = 0;
    auto requests = json::parse_strict(log->body);
    ASSERT_TRUE(requests);
    for (const auto& r : *requests)
        if (r["target"] == "/health") ++health;
    EXPECT_GE(health, 4);
    EXPECT_TRUE(fake.lines->own().empty());

    // A second ensure reuses the running server and its key.
    auto again = llama->ensure();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->endpoint.socket, socket);
    EXPECT_EQ(again->key, server->key);
    EXPECT_EQ(llama->pid(), rec["pid"].get<int>());
    llama->stop();
    // The socket's folder goes with the server.
    EXPECT_FALSE(fs::exists(socket.parent_path()));
}

TEST(Llama, RunsOnTheProcessorOnlyAndLogsAFailedStartOnce) {
    // A server that would fail with GPU layers never gets any.
    FakeInstall fake(json::Json{{"exit", 3}, {"exit_under_gpu", true}});
    auto llama = fake.llama();
    auto server = llama->ensure();
    ASSERT_TRUE(server) << server.error().display();
    EXPECT_TRUE(fake.lines->own().empty());
    auto argv = strings(fake.record()["argv"]);
    EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()), (std::vector<std::string>{"-ngl", "0"}));
    EXPECT_FALSE(llama::ON_GPU);

    // A failed start: one line of its own, the error, and no second attempt.
    llama->stop();
    fake.set_script({{"exit", 3}});
    auto failed = llama->ensure();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "llama-server stopped while loading (exit status: 3)");
    EXPECT_EQ(fake.lines->own(),
              std::vector<std::string>{"llama: CPU start failed: llama-server stopped while loading (exit status: 3)"});
    EXPECT_FALSE(llama->running());
}

TEST(Llama, AServerThatNeverLoadsIsKilledAfterEachAttempt) {
    FakeInstall fake(json::Json{{"hang", true}});
    auto timing = fast_timing();
    // Long enough for the fake to write its record before it is killed, also on a busy machine.
    timing.load_limit = 2s;
    auto llama = fake.llama(timing);
    auto failed = llama->ensure();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "llama-server didn't finish loading within two minutes");
    EXPECT_EQ(fake.lines->own(),
              (std::vector<std::string>{"llama: CPU start failed: llama-server didn't finish loading within two minutes"}));
    // The attempt's server is gone and reaped.
    pid_t last = fake.record()["pid"].get<int>();
    EXPECT_FALSE(alive(last));
    EXPECT_EQ(waitpid(last, nullptr, WNOHANG), -1);
    EXPECT_FALSE(llama->running());

    // A program that cannot be started at all.
    fs::permissions(fake.bin / "llama-server", fs::perms::owner_read | fs::perms::group_read);
    auto denied = fake.llama()->ensure();
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().display().rfind("llama-server couldn't start: Permission denied", 0), 0u)
        << denied.error().display();
}

// Another process listens on the socket the server was told to use (here the stand-in's own child;
// elsewhere, anyone who got there first): it is never asked anything, so neither the key nor a
// photo reaches it, and the start fails as a server that never became healthy does.
TEST(Llama, ASocketAnotherProcessListensOnGetsNoRequestAndTheStartFails) {
    FakeInstall fake(json::Json{{"impostor", true}});
    auto timing = fast_timing();
    timing.load_limit = 1500ms;
    auto llama = fake.llama(timing);
    auto failed = llama->ensure();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "llama-server didn't finish loading within two minutes");
    EXPECT_TRUE(fake.lines->wait_for("llama: impostor listening"));
    for (const auto& line : fake.lines->all()) EXPECT_EQ(line.find("llama: request"), std::string::npos) << line;
    EXPECT_FALSE(llama->running());
    // Each attempt's folder is gone with its server.
    const auto argv = strings(fake.record()["argv"]);
    const auto host = std::find(argv.begin(), argv.end(), "--host");
    ASSERT_NE(host, argv.end());
    EXPECT_FALSE(fs::exists(fs::path(*(host + 1)).parent_path()));
}

TEST(Llama, FindsTheExecutableInTheCandidateFoldersInOrder) {
    testkit::TempDir dir;
    auto manager = models::Manager::create(dir / "models");
    const fs::path exe = dir / "app" / "bin", resources = dir / "app" / "share";
    fs::create_directories(exe);
    fs::create_directories(resources / "llama");
    fs::create_directories(dir / "app" / "Resources" / "llama");
    auto found = [&] { return llama::Llama::create(manager, exe, resources)->executable(); };
    auto place = [](const fs::path& p) {
        fs::create_directories(p.parent_path());
        testkit::write_file(p, "x");
    };

    EXPECT_FALSE(found());
    place(dir / "app" / "Resources" / "llama-server");
    EXPECT_EQ(found(), dir / "app" / "Resources" / "llama-server");
    place(dir / "app" / "Resources" / "llama" / "llama-server-universal-apple-darwin");
    EXPECT_EQ(found(), dir / "app" / "Resources" / "llama" / "llama-server-universal-apple-darwin");
    place(resources / "llama-server-universal-apple-darwin");
    EXPECT_EQ(found(), resources / "llama-server-universal-apple-darwin");
    // Both names in one folder: "llama-server" first.
    place(resources / "llama-server");
    EXPECT_EQ(found(), resources / "llama-server");
    place(resources / "llama" / "llama-server-universal-apple-darwin");
    EXPECT_EQ(found(), resources / "llama" / "llama-server-universal-apple-darwin");
    // A folder of that name is no executable; a link to a file is.
    fs::create_directories(exe / "llama-server");
    EXPECT_EQ(found(), resources / "llama" / "llama-server-universal-apple-darwin");
    fs::remove(exe / "llama-server");
    fs::create_symlink(resources / "llama-server", exe / "llama-server");
    EXPECT_EQ(found(), exe / "llama-server");

    // Without a resource folder, its two candidates are skipped.
    fs::remove(exe / "llama-server");
    EXPECT_EQ(llama::Llama::create(manager, exe, std::nullopt)->executable(),
              dir / "app" / "Resources" / "llama" / "llama-server-universal-apple-darwin");
}

TEST(Llama, RefusesToStartWithoutTheModelOrTheServer) {
    FakeInstall fake;
    fake.manager->set(models::GEMMA.id, models::ModelState::downloading());
    auto llama = fake.llama();
    auto r = llama->ensure();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "The judge model isn't downloaded yet");

    fake.manager->set(models::GEMMA.id, models::ModelState::ready());
    testkit::TempDir empty;
    auto missing = llama::Llama::create(fake.manager, empty.path(), empty / "share")->ensure();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              "The photo judge is missing from this install (llama-server). Reinstall VuskVedeve.");

    // The projector gone while the model counts as ready: the download starts over.
    fs::remove(fake.gemma() / "mmproj-gemma-4-e4b-it-bf16.gguf");
    (void)fake.manager->take_dirty(models::GEMMA.id);
    auto incomplete = llama->ensure();
    ASSERT_FALSE(incomplete);
    EXPECT_EQ(incomplete.error().display(), "The judge model is incomplete; it will be downloaded again");
    EXPECT_EQ(fake.manager->state(models::GEMMA.id), models::ModelState::not_downloaded());
    EXPECT_TRUE(fake.manager->take_dirty(models::GEMMA.id));
    // A folder in the model's place is no model either.
    fake.manager->set(models::GEMMA.id, models::ModelState::ready());
    fs::create_directories(fake.gemma() / "mmproj-gemma-4-e4b-it-bf16.gguf");
    EXPECT_EQ(llama->ensure().error().display(), "The judge model is incomplete; it will be downloaded again");
    EXPECT_FALSE(fs::exists(fake.record_file));
}

TEST(Llama, ReapsAServerKilledFromOutsideAndStartsANewOne) {
    FakeInstall fake;
    auto llama = fake.llama();
    auto first = llama->ensure();
    ASSERT_TRUE(first);
    pid_t old = *llama->pid();
    ASSERT_EQ(::kill(old, SIGKILL), 0);
    // Wait until it has ended, leaving it to be reaped.
    siginfo_t info{};
    for (int i = 0; i < 500 && info.si_pid != old; ++i) {
        if (waitid(P_PID, static_cast<id_t>(old), &info, WEXITED | WNOHANG | WNOWAIT) != 0) break;
        if (info.si_pid != old) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(info.si_pid, old);

    auto second = llama->ensure();
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_NE(second->endpoint.socket, first->endpoint.socket);
    EXPECT_FALSE(fs::exists(first->endpoint.socket.parent_path()));
    EXPECT_NE(second->key, first->key);
    EXPECT_NE(*llama->pid(), old);
    EXPECT_EQ(waitpid(old, nullptr, WNOHANG), -1);  // reaped: no zombie left
    EXPECT_EQ(errno, ECHILD);

    pid_t current = *llama->pid();
    llama->stop();
    EXPECT_FALSE(alive(current));
    EXPECT_EQ(waitpid(current, nullptr, WNOHANG), -1);
    EXPECT_FALSE(llama->running());
    llama->stop();  // nothing to stop: returns at once
}

TEST(Llama, TheKeyGuardsEveryRouteButHealthAndStaysOffTheCommandLineAndLog) {
    FakeInstall fake(json::Json{{"stderr", {"server is listening"}}});
    auto llama = fake.llama();
    auto server = llama->ensure();
    ASSERT_TRUE(server);
    EXPECT_EQ(chat(*server, ""), "401");
    EXPECT_EQ(chat(*server, "not-the-key"), "401");
    EXPECT_EQ(chat(*server, server->key), "200");
    auto health = llama::http(server->endpoint, "GET", "/health", std::nullopt, 3);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    EXPECT_EQ(cmdline(*llama->pid()).find(server->key), std::string::npos);
    EXPECT_TRUE(fake.lines->wait_for("llama: request POST /v1/chat/completions"));
    for (const auto& line : fake.lines->all()) EXPECT_EQ(line.find(server->key), std::string::npos) << line;
    llama->stop();
}

TEST(Llama, ALogLineThatIsNotUtf8NeitherStopsTheLogNorTheServer) {
    FakeInstall fake(json::Json{{"stderr", json::Json::array({"before", {{"hex", "6d6f64656c202fff2e67677566"}}, "after"})}});
    auto llama = fake.llama();
    auto server = llama->ensure();
    ASSERT_TRUE(server);
    EXPECT_TRUE(fake.lines->wait_for("llama: model /\xEF\xBF\xBD.gguf"));
    EXPECT_TRUE(fake.lines->wait_for("llama: after"));
    // The server goes on logging each request to the pipe; it would die of SIGPIPE had we closed it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(chat(*server, server->key), "200");
    EXPECT_TRUE(fake.lines->wait_for("llama: request POST /v1/chat/completions"));
    EXPECT_EQ(llama->ensure()->endpoint.socket, server->endpoint.socket);
    EXPECT_TRUE(alive(*llama->pid()));
    // Line endings are gone, CR included.
    for (const auto& line : fake.lines->all()) EXPECT_EQ(line.find('\r'), std::string::npos);
    llama->stop();
}

TEST(Llama, AServerDiesWithTheProcessThatStartedIt) {
    // Orphans come to this process, so the server's end can be seen and reaped here.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    testkit::TempDir pid_dir;
    if (!std::getenv("LLAMA_TEST_PID_FILE")) ::setenv("LLAMA_TEST_PID_FILE", (pid_dir / "server.pid").c_str(), 1);
    const fs::path pid_file = std::getenv("LLAMA_TEST_PID_FILE");
    auto start_and_die = [] {
        FakeInstall fake;
        auto server = fake.llama()->ensure();
        if (!server) std::_Exit(2);
        testkit::write_file(std::getenv("LLAMA_TEST_PID_FILE"), std::to_string(fake.record()["pid"].get<int>()));
        std::raise(SIGKILL);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(start_and_die(), testing::KilledBySignal(SIGKILL), "");
    ::unsetenv("LLAMA_TEST_PID_FILE");
    ASSERT_TRUE(fs::exists(pid_file));
    pid_t server = std::stoi(testkit::read_file(pid_file));
    int status = 0;
    pid_t reaped = 0;
    for (int i = 0; i < 100 && reaped == 0; ++i) {
        reaped = waitpid(server, &status, WNOHANG);
        if (reaped == 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(reaped, server) << "the server outlived the process that started it by a second";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(Llama, DescribesAnEndAsTheSystemDoes) {
    EXPECT_EQ(llama::describe_status(3 << 8), "exit status: 3");
    EXPECT_EQ(llama::describe_status(0), "exit status: 0");
    EXPECT_EQ(llama::describe_status(SIGKILL), "signal: 9 (SIGKILL)");
    EXPECT_EQ(llama::describe_status(SIGSEGV | 0x80), "signal: 11 (SIGSEGV) (core dumped)");
}

namespace {

// A set-up program whose Gemma files are in place with a catalogue that matches them, so the
// model's own task calls it ready.
struct SetUpApp {
    testkit::TempDir dir;
    platform::RecordingServices doubles;
    std::shared_ptr<app::App> app;

    explicit SetUpApp(bool ready_gemma) {
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        if (ready_gemma) {
            const fs::path gemma = dir / "data" / "com.vuskfolio.vedeve" / "models" / models::GEMMA.id;
            fs::create_directories(gemma);
            std::vector<models::TestFile> files;
            for (const auto& [name, bytes] : {std::pair{"gemma-4-e4b-it-q4_0.gguf", "model"},
                                              std::pair{"mmproj-gemma-4-e4b-it-bf16.gguf", "projector"}}) {
                testkit::write_file(gemma / name, bytes);
                files.push_back({util::sha256_hex(bytes), {"http://127.0.0.1:9/x"}, std::string(bytes).size()});
            }
            if (auto used = models::use_test_entries({{models::GEMMA.id, files}}); !used) throw std::runtime_error(used.error());
        }
        struct NoEvents : app::Emitter {
            Result<void> emit(std::string_view, const json::Json&) override { return {}; }
        };
        app = std::make_shared<app::App>(std::make_shared<NoEvents>(), doubles.services());
        if (!app::setup(app)) throw std::runtime_error("setup failed");
    }
};

}  // namespace

TEST(Llama, TheProgramFindsTheBuiltServerBesideItsResources) {
    // This test program lives in build/tests: its resource folder is build/share/vusk-vedeve.
    SetUpApp set_up(false);
    EXPECT_EQ(set_up.app->state()->llama->executable(),
              fs::path(VEDEVE_BINARY_DIR) / "share" / "vusk-vedeve" / "llama" / "llama-server");
}

TEST(Llama, ExitHandlingKillsAndReapsTheModelServer) {
    FakeInstall fake;
    llama::use_server_folder(fake.bin);
    SetUpApp set_up(true);
    llama::use_server_folder(std::nullopt);
    auto& app = set_up.app;
    auto models = app->state()->models;
    for (int i = 0; i < 500 && !models->is_ready(models::GEMMA.id); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(models->is_ready(models::GEMMA.id));

    auto server = app->state()->llama->ensure();
    ASSERT_TRUE(server) << server.error().display();
    pid_t pid = *app->state()->llama->pid();
    EXPECT_TRUE(app->state()->llama->running());
    app::exit_handling(app);
    // Reaped already: the pid is no longer our child, and nothing runs under it.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(app->state()->llama->running());

    // With no server running (or after it stopped), the exit handling returns at once and leaves
    // every other child of the process alone.
    pid_t bystander = spawn_sleeper();
    util::ClosableQueue<int> returned;
    std::thread second([&] {
        app::exit_handling(app);
        (void)returned.push(1);
    });
    const bool at_once = bool(returned.pop_for(5s));
    const bool bystander_untouched = waitpid(bystander, nullptr, WNOHANG) == 0;
    ::kill(bystander, SIGKILL);
    (void)waitpid(bystander, nullptr, 0);  // also frees a second exit handling stuck waiting for it
    second.join();
    EXPECT_TRUE(at_once);
    EXPECT_TRUE(bystander_untouched);
    EXPECT_FALSE(app->state()->llama->running());
}
