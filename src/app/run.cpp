/*
 * Prints one fixed line to standard error and returns 1, ignoring its arguments.
 */
#include "app/run.hpp"

#include <cstdio>

namespace vedeve::app {

int run(int, char**) {
    std::fprintf(stderr, "error while building Vusk Vedeve: the window shell is not part of this build yet\n");
    return 1;
}

}  // namespace vedeve::app
