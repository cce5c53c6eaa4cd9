// Shared helpers for tests: temporary folders that clean up after themselves, small file utilities,
// the sealed remote addresses every test program starts with, and a swap of how threads start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/runtime.hpp"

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
// `size` bytes from a generator seeded with `seed`: the same seed gives the same bytes.
std::string seeded_bytes(std::uint64_t size, unsigned seed);
// The first word a hash tool prints for `file` ("sha256sum", "xxhsum -H2"): an outside oracle.
std::string tool_hash(const std::string& tool, const std::filesystem::path& file);

// Sets every remote service address variable (the whole list the platform layer reads) to the
// closed local port "http://127.0.0.1:9", whatever it was, so nothing set up in this process or
// started from it reaches a real service. Every test program calls it before its first test; a
// test that needs a fake sets its own variable afterwards.
void seal_remote_addresses();

// Replaces how threads start (util::set_thread_starter) for the life of the object, to fail a
// start or to see which threads start in which order; the previous starter comes back after.
class ThreadStarterSwap {
public:
    explicit ThreadStarterSwap(util::ThreadStarter starter)
        : previous_(util::set_thread_starter(std::move(starter))) {}
    ~ThreadStarterSwap() { util::set_thread_starter(std::move(previous_)); }
    ThreadStarterSwap(const ThreadStarterSwap&) = delete;
    ThreadStarterSwap& operator=(const ThreadStarterSwap&) = delete;

private:
    util::ThreadStarter previous_;
};

// A starter that starts nothing and throws as a system out of threads does.
void refuse_thread_start(const std::string& label, std::function<void()> run);

// The source tree, the build folder and the interface build the library embeds. Values of one
// source file rather than definitions on every test file, so each test file compiles to the same
// thing in any clone and a clean clone's build reuses what the compiler cache holds from another.
const char* source_dir();
const char* binary_dir();
const char* embedded_dist();

}  // namespace vedeve::testkit

#define VEDEVE_SOURCE_DIR (::vedeve::testkit::source_dir())
#define VEDEVE_BINARY_DIR (::vedeve::testkit::binary_dir())
#define VEDEVE_EMBEDDED_DIST (::vedeve::testkit::embedded_dist())
