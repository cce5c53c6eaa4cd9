// Judge benchmark driver: `judge::judge_one` (decode, fit within 896, JPEG encode, Base64, the
// request and the parse of the answer) on each photo in turn, ROUNDS in all, against the fake model
// server answering at once, so the figure is the judge's own work per photo. The server starts on
// the first photo, which is not timed. Prints "judge S".
// Usage: judge_one_bench FAKE_SERVER WORK ROUNDS PHOTO...   (WORK: an empty folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "judge/judge.hpp"
#include "llama/llama.hpp"
#include "media/image.hpp"
#include "models/catalogue.hpp"
#include "models/manager.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) stop("couldn't write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) stop("usage: judge_one_bench FAKE_SERVER WORK ROUNDS PHOTO...");
    const fs::path fake = argv[1], work = argv[2];
    const int rounds = std::atoi(argv[3]);
    std::vector<std::string> photos(argv + 4, argv + argc);
    media::vips_init();

    fs::create_directories(work / "bin");
    fs::copy_file(fake, work / "bin" / "llama-server", fs::copy_options::overwrite_existing);
    write(work / "script.json",
          R"({"settings":{"llama":{"chat_default":{"content":"{\"moment\":\"kiss\",\"keep\":8,\"people\":2,)"
          R"(\"issues\":[\"motion blur\"],\"why\":\"A sharp kiss.\"}"}}}})");
    ::setenv("FAKE_LLAMA_SCRIPT", (work / "script.json").c_str(), 1);
    auto manager = models::Manager::create(work / "models");
    manager->set(models::GEMMA.id, models::ModelState::ready());
    // The stand-in server reads no model; the files only have to be there.
    fs::create_directories(manager->model_folder(models::GEMMA));
    for (const auto& file : models::GEMMA.files) write(manager->model_folder(models::GEMMA) / file.name, "stand-in");
    auto llama = llama::Llama::create(manager, work / "bin", std::nullopt, {}, [](std::string_view) {});

    if (auto first = judge::judge_one(*llama, photos.front(), media::Kind::Jpeg); !first)
        stop(first.error().display());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        auto verdict = judge::judge_one(*llama, photos[static_cast<std::size_t>(i) % photos.size()], media::Kind::Jpeg);
        if (!verdict) stop(verdict.error().display());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    llama->stop();
    std::printf("judge %.3f\n", seconds);
    return 0;
}
