// The llama-server that setup.sh builds, started through the program's own search with a tiny
// random model and projector.
#include <gtest/gtest.h>

#include "llama/fake_server.hpp"
#include "llama/http.hpp"
#include "llama/llama.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::llama_test;
using namespace std::chrono_literals;

// Generates the model files, marks the model ready, lets ensure start the real server, and then
// sends the same chat request without a key, with a wrong one and with the right one. The files
// and the ready state must both be in place before ensure, which refuses to start otherwise. Log
// lines are collected throughout and searched for the key after the stop.
TEST(LlamaRealServer, LoadsTheModelAnswersOnlyWithItsKeyAndStops) {
    const fs::path resources = fs::path(VEDEVE_BINARY_DIR) / "share" / "vusk-vedeve";
    const fs::path tools = VEDEVE_LLAMA_DIR;
    testkit::TempDir dir;
    auto manager = models::Manager::create(dir / "models");
    const fs::path gemma = manager->model_folder(models::GEMMA);
    fs::create_directories(gemma);
    // The script gets the two output paths last, under the file names the start looks for. Single
    // quotes keep a path with spaces as one argument.
    testkit::run_capture("/usr/bin/python3 '" + std::string(VEDEVE_SOURCE_DIR) + "/tests/media/make_tiny_gguf.py' '" +
                         (tools / "gguf-py").string() + "' '" + (tools / "vocab" / "ggml-vocab-llama-spm.gguf").string() +
                         "' '" + (gemma / "gemma-4-e4b-it-q4_0.gguf").string() + "' '" +
                         (gemma / "mmproj-gemma-4-e4b-it-bf16.gguf").string() + "'");
    manager->set(models::GEMMA.id, models::ModelState::ready());

    // Shared with the log callback, which holds its own reference, so the list lives as long as
    // either needs it.
    auto lines = std::make_shared<Lines>();
    llama::Timing timing;
    timing.health_every = 100ms;
    // No executable beside this folder: the search goes on to the resource folder's "llama".
    auto llama = llama::Llama::create(manager, dir / "bin", resources, timing, [lines](std::string_view line) {
        std::lock_guard lk(lines->m);
        lines->lines.emplace_back(line);
    });
    // Stops here if the search found another program, before anything is started.
    ASSERT_EQ(llama->executable(), resources / "llama" / "llama-server");

    auto server = llama->ensure();
    ASSERT_TRUE(server) << server.error().display() << "\n" << testing::PrintToString(lines->all());
    // Kept now, because the check after stop needs the pid of a server that is no longer running.
    const pid_t pid = *llama->pid();
    EXPECT_NE(cmdline(pid).find("--host " + server->endpoint.socket.string()), std::string::npos);
    // Other users of the machine can usually read a command line, so the key must not be on it.
    EXPECT_EQ(cmdline(pid).find(server->key), std::string::npos);

    const std::string request = R"({"messages":[{"role":"user","content":"Say hi"}],"max_tokens":4})";
    auto refused = llama::http(server->endpoint, "POST", "/v1/chat/completions", request, 60);
    // A 401 is still an answer, so the result holds a value and the refusal shows only in the
    // status.
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 401) << refused->body;
    auto wrong = llama::http(server->endpoint, "POST", "/v1/chat/completions", request, 60, "0123");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    auto answered = llama::http(server->endpoint, "POST", "/v1/chat/completions", request, 60, server->key);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->status, 200) << answered->body;
    auto body = json::parse_strict(answered->body);
    ASSERT_TRUE(body) << answered->body;
    // The weights are random, so only the presence of the text can be checked, not its wording.
    EXPECT_TRUE((*body)["choices"][0]["message"].contains("content")) << answered->body;
    // Sent without a key: health is the route that stays open.
    auto health = llama::http(server->endpoint, "GET", "/health", std::nullopt, 3);
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);

    llama->stop();
    EXPECT_FALSE(alive(pid));
    EXPECT_FALSE(llama->running());
    // The server logged plenty; never the key.
    EXPECT_GT(lines->all().size(), 5u);
    for (const auto& line : lines->all()) EXPECT_EQ(line.find(server->key), std::string::npos) << line;
}
