// The answer of pipeline work whose subsystem is not part of this build. It is stored as the
// failure of each file that asks for it, never reported as a success.
#pragma once

namespace vedeve::pipeline {

inline constexpr const char* kNotBuilt = "This isn't available in this build yet.";

}  // namespace vedeve::pipeline
