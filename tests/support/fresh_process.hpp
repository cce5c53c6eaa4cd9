// Test cases whose outcome is process-wide (a once-per-process start-up, a catalogue fixed at
// start) run in a fresh process: this test program started again with only the current test, up
// to the IN_FRESH_PROCESS line (GoogleTest's "threadsafe" death-test style), where the body ends
// the child through expect_in_child.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vedeve::testkit {

// Ends the child: status 0 when `got` is `want`, else both on standard error and status 1.
[[noreturn]] inline void expect_in_child(const std::string& got, const std::string& want) {
    if (got == want) std::_Exit(0);
    std::fprintf(stderr, "got:  %s\nwant: %s\n", got.c_str(), want.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace vedeve::testkit

// Runs `body()`, a callable that ends through expect_in_child, in a fresh process.
#define IN_FRESH_PROCESS(body)                                 \
    do {                                                       \
        GTEST_FLAG_SET(death_test_style, "threadsafe");        \
        EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), ""); \
    } while (0)
