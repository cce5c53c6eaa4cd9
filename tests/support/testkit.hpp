// Shared helpers for tests: temporary folders that clean up after themselves, and small file utilities.
#pragma once

#include <filesystem>
#include <string>

namespace vedeve::testkit {

// A fresh folder under the system temp folder, removed with everything below it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);
// Runs a shell command line (test tools only) and returns its standard output; throws on failure.
std::string run_capture(const std::string& command);

}  // namespace vedeve::testkit
