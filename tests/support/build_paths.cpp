// The paths behind testkit::source_dir() and its siblings: the only file compiled with them.
#include "support/testkit.hpp"

namespace vedeve::testkit {

const char* source_dir() { return VEDEVE_TEST_SOURCE_DIR; }
const char* binary_dir() { return VEDEVE_TEST_BINARY_DIR; }
const char* embedded_dist() { return VEDEVE_TEST_EMBEDDED_DIST; }

}  // namespace vedeve::testkit
