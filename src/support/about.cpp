#include "support/about.hpp"

// The revision reaches this file alone, so a new commit recompiles nothing else.
#ifndef VEDEVE_REVISION
#define VEDEVE_REVISION "unknown"
#endif

namespace vedeve::support {
namespace {

constexpr const char* kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "powerpc64le";
#elif defined(__s390x__)
    "s390x";
#else
    "unknown";
#endif

}  // namespace

std::string version() { return VEDEVE_VERSION; }

std::string build_text() { return std::string(VEDEVE_BUILD_NUMBER) + " · " + VEDEVE_REVISION; }

std::string os_text() { return std::string("Linux · ") + kArch; }

}  // namespace vedeve::support
