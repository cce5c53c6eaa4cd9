// Tests whose body must run in another process: in a private mount namespace (where it may mount a
// tmpfs and unplug it) or without a session bus. `CHILD_TEST(Suite, Name, place) { body }` defines
// one test. In the test program's run it starts this program again at that place with only itself
// selected, and reports the child's result as its own: a failure carries the child's output, a
// skip in the child is this test's skip. In that child the body runs. Not thread-safe; the body
// runs on gtest's thread.
#pragma once

#include <gtest/gtest.h>

namespace vedeve::testkit {

enum class ChildPlace {
    MountNamespace,  // `unshare -rm`: root of its own user and mount namespaces
    NoSessionBus,    // no D-Bus session, display or runtime folder in the environment
};

// True in the child started for the running test.
bool in_child();
// Starts the running test again in a child at `place` and reports its result (see above). A
// machine that cannot make the place skips the test.
void run_in_child(ChildPlace place);

}  // namespace vedeve::testkit

#define CHILD_TEST(suite, name, place)                                                   \
    static void suite##_##name##_ChildBody();                                             \
    TEST(suite, name) {                                                                   \
        if (::vedeve::testkit::in_child()) return suite##_##name##_ChildBody();           \
        ::vedeve::testkit::run_in_child(::vedeve::testkit::ChildPlace::place);            \
    }                                                                                     \
    static void suite##_##name##_ChildBody()
