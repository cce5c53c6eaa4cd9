// The entry point of every test program: remote addresses are sealed before any test runs, so
// an in-process setup, or a program a test starts, never reaches a real service.
#include <gtest/gtest.h>

#include "support/testkit.hpp"

int main(int argc, char** argv) {
    vedeve::testkit::seal_remote_addresses();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
