// Downloads one signed package through the updater plugin (TLS, streamed into an unnamed file in
// the signature file's folder, its minisign signature verified after the last chunk) and prints the
// seconds it took.
// Usage: update_download_bench URL SIGNATURE_FILE PUBKEY_FILE CA_FILE
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/plugin.hpp"
#include "util/http.hpp"

using namespace vedeve;

namespace {

std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: update_download_bench URL SIGNATURE_FILE PUBKEY_FILE CA_FILE\n");
        return 2;
    }
    if (auto trusted = http::set_extra_ca_file(argv[4]); !trusted) {
        std::fprintf(stderr, "%s\n", trusted.error().c_str());
        return 1;
    }
    // The feed is not read here: the update is what a check of it would give.
    auto plugin = updater::Updater::build("https://127.0.0.1/vedeve/latest.json",
                                          updater::minisign::base64_encode(read_all(argv[3])));
    if (!plugin) {
        std::fprintf(stderr, "%s\n", plugin.error().c_str());
        return 1;
    }
    updater::Update update;
    update.version = "0.2.8";
    update.url = *util::Url::parse(argv[1]);
    update.signature = updater::minisign::base64_encode(read_all(argv[2]));
    std::uint64_t chunks = 0;
    auto start = std::chrono::steady_clock::now();
    const auto folder = std::filesystem::path(argv[2]).parent_path();
    auto bytes = plugin->download(update, [&](std::uint64_t, std::optional<std::uint64_t>) { ++chunks; },
                                  folder.empty() ? std::filesystem::path(".") : folder);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!bytes) {
        std::fprintf(stderr, "download failed: %s\n", bytes.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "%llu bytes in %llu chunks\n", static_cast<unsigned long long>((*bytes)->size()),
                 static_cast<unsigned long long>(chunks));
    std::printf("%.3f\n", secs);
    return 0;
}
