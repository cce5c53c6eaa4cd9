// Installs one signed package the way "install_update" does (the held package file verified
// again, read once to check it and measure it, unpacked into a fresh version folder, synced,
// "current" switched) into an install root that this driver lays out, and prints the seconds it
// took.
// Usage: update_install_bench PACKAGE SIGNATURE_FILE PUBKEY_FILE ROOT
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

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
        std::fprintf(stderr, "usage: update_install_bench PACKAGE SIGNATURE_FILE PUBKEY_FILE ROOT\n");
        return 2;
    }
    auto package = updater::package::File::open(argv[1]);
    if (!package) {
        std::fprintf(stderr, "%s\n", package.error().c_str());
        return 1;
    }
    auto signature = updater::minisign::parse_signature(read_all(argv[2]));
    if (!signature) {
        std::fprintf(stderr, "%s\n", signature.error().c_str());
        return 1;
    }
    auto key = updater::minisign::parse_public_key(read_all(argv[3]));
    if (!key) {
        std::fprintf(stderr, "%s\n", key.error().c_str());
        return 1;
    }
    const fs::path root = argv[4];
    fs::create_directories(root / "versions" / "0.2.7" / "bin");
    std::ofstream(root / "versions" / "0.2.7" / "bin" / "vusk-vedeve") << "#!/bin/sh\n";
    fs::create_directory_symlink("versions/0.2.7", root / "current");
    auto at = updater::install_root_of(fs::canonical(root / "versions" / "0.2.7" / "bin" / "vusk-vedeve"));
    if (!at) {
        std::fprintf(stderr, "%s\n", at.error().c_str());
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    auto verified = updater::minisign::verify_file(*key, (*package)->fd(), (*package)->size(), *signature);
    if (!verified) {
        std::fprintf(stderr, "verify failed: %s\n", verified.error().c_str());
        return 1;
    }
    auto installed = updater::install_package(*at, "0.2.8", **package);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!installed) {
        std::fprintf(stderr, "install failed: %s\n", installed.error().c_str());
        return 1;
    }
    std::printf("%.3f\n", secs);
    return 0;
}
