/*
 * Basic helpers for the tests: temporary folders, whole-file reads and writes, shell commands,
 * repeatable random bytes, and ways to cut off remote services or imitate a failed thread start.
 * Failures in the file and command helpers surface as exceptions, while TempDir's clean-up ignores
 * them because a destructor must not throw.
 */
#include "support/testkit.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <sys/wait.h>

#include "platform/remotes.hpp"

namespace vedeve::testkit {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "vedeve-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so templ holds the real folder name
    // afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write permission on folders a test may have locked before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignore;
        // is_directory follows links, and so does the permission change; without the link test, a
        // link to a folder elsewhere would have that folder's permissions altered.
        if (it->is_directory(ignore) && !it->is_symlink(ignore))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignore);
    }
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("write failed: " + p.string());
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("read failed: " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string run_capture(const std::string& command) {
    FILE* f = popen(command.c_str(), "r");
    if (!f) throw std::runtime_error("popen failed: " + command);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // pclose waits for the command. Output is returned only after a normal exit with status 0; a
    // signal or any other status throws.
    int status = pclose(f);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed: " + command);
    return out;
}

std::string seeded_bytes(std::uint64_t size, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    // Each step takes 8 bytes from one random number, and the last may take fewer: for size 10, i
    // = 8 copies only 2.
    for (std::uint64_t i = 0; i < size; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(out.data() + i, &v, std::min<std::uint64_t>(8, size - i));
    }
    return out;
}

std::string tool_hash(const std::string& tool, const std::filesystem::path& file) {
    // Keeps what precedes the first space, so "ab12  file" gives "ab12"; output without a space is
    // returned whole.
    const std::string out = run_capture(tool + " '" + file.string() + "'");
    return out.substr(0, out.find(' '));
}

void seal_remote_addresses() {
    const std::string closed(platform::kClosedPort);
    // The final 1 overwrites values already in the environment, and processes started later
    // inherit the closed address.
    for (const auto& remote : platform::remotes()) ::setenv(remote.variable, closed.c_str(), 1);
}

void refuse_thread_start(const std::string&, std::function<void()>) {
    // Throws the kind of error std::thread reports when the system has no resources for another
    // thread; the callable is never run.
    throw std::system_error(EAGAIN, std::generic_category());
}

}  // namespace vedeve::testkit
