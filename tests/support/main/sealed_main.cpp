// The entry point of every test program: remote addresses are sealed before any test runs, so
// an in-process setup, or a program a test starts, never reaches a real service. The search
// indexer keeps normal priority, so a busy machine cannot starve it past the tests' waits (the
// test of that priority turns it back on).
#include <gtest/gtest.h>

#include "search/indexer.hpp"
#include "support/testkit.hpp"

int main(int argc, char** argv) {
    vedeve::testkit::seal_remote_addresses();
    vedeve::search::set_background_priority(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
