// File helpers the fakes share: the SHA-256 of a file's bytes as 64 lower-case hex digits, read in
// pieces (so a large upload is never held in memory), and a new private folder for what a fake
// keeps when the test gives it none.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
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

// "{temporary folder}/{prefix}-XXXXXX", made.
inline std::filesystem::path new_folder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error(prefix + ": cannot make a folder");
    return pattern;
}

}  // namespace vedeve::testkit
