// The SHA-256 of a file's bytes as 64 lower-case hex digits, read in pieces: how the fakes check
// what they hold without reading a large upload into memory.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "util/sha256.hpp"

namespace vedeve::testkit {

inline std::string file_sha256(const std::filesystem::path& p) {
    util::Sha256 sha;
    std::ifstream in(p, std::ios::binary);
    std::string buf(1 << 16, '\0');
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        sha.update(buf.data(), static_cast<std::size_t>(in.gcount()));
    return sha.hex();
}

}  // namespace vedeve::testkit
