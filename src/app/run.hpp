// Process entry of the shipped program: builds the shell, runs setup and the event loop.
#pragma once

namespace vedeve::app {
int run(int argc, char** argv);
}
