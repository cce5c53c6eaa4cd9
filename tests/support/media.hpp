// Test media made by the generator scripts under tests/media/. A script runs once per machine
// and script version into a folder under the system temp folder (shared by the test processes
// of one run through a lock), so every test case reads the same files without regenerating.
#pragma once

#include <filesystem>
#include <string>

namespace vedeve::testkit {

// The folder the script tests/media/<script> filled (it is called with that folder as argument).
std::filesystem::path generated_media(const std::string& script);

}  // namespace vedeve::testkit
