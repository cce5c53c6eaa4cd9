// The test host's own knobs, read once at start from the VUSK_VEDEVE_TEST_* variables and applied
// to the core: the time scale of fixed periods, the copy-rate cap of copy workers, one extra CA
// for the TLS fakes, the test model catalogue, the fixture mount table and sysfs of the volume
// layer, and the cloud drives' OAuth client ids and secrets. Built into the test host only, so
// vusk-vedeve never reads (or even names) these variables. Call before any thread of the core starts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "models/catalogue.hpp"
#include "platform/recording.hpp"
#include "platform/volumes.hpp"

#include "util/result.hpp"

namespace vedeve::testhost {

// VUSK_VEDEVE_TEST_TIME_SCALE: a whole divisor from 1 to 1000000; unset (null) is 1.
Result<unsigned, std::string> read_time_scale(const char* value);

// VUSK_VEDEVE_TEST_COPY_RATE: bytes per second from 1 to 10^12 for each copy worker; unset
// (null) is 0, no cap.
Result<std::uint64_t, std::string> read_copy_rate(const char* value);

// VUSK_VEDEVE_TEST_MOUNTINFO and VUSK_VEDEVE_TEST_SYSFS: a fixture mount table and sysfs root for
// the volume layer in place of /proc/self/mountinfo and /sys; each must exist when set.
Result<std::shared_ptr<const platform::Volumes>, std::string> read_volumes(const char* mountinfo, const char* sysfs);

// VUSK_VEDEVE_TEST_CATALOGUE: a JSON file mapping catalogue ids to their files in catalogue
// order, each {"sha256", "urls": [whole URL…], "size"} (no size for the search model; without
// "urls" the file keeps its own sources on their hosts; without "sha256" it keeps the build's
// digest, and with none the hub's published one is read); unset (null) is no change.
Result<std::vector<models::TestEntry>, std::string> read_catalogue(const char* path);

// The catalogue file's text; the error says what is wrong with it, without naming the file.
Result<std::vector<models::TestEntry>, std::string> read_catalogue_text(std::string_view text);

// VUSK_VEDEVE_TEST_LLAMA_DIR: the folder of a stand-in model server ("llama-server" in it), searched
// in place of the program's own folders; it must be an existing folder. Unset (null) is none.
Result<std::optional<std::filesystem::path>, std::string> read_llama_dir(const char* value);

// Reads every knob and applies it; the error is the message the host stops with. The volume layer
// the host hands to the core goes into `doubles`.
Result<void, std::string> apply_test_knobs(platform::RecordingServices& doubles);

}  // namespace vedeve::testhost
