// What the program says about itself in "About" and in diagnostics: its version, the build text
// fixed when it was compiled ("{build number} · {short revision}") and the platform text
// ("Linux · x86_64"). Constants of the build; safe from any thread.
#pragma once

#include <string>

namespace vedeve::support {

// The version in semantic-version form ("0.2.7").
std::string version();
// "{build number} · {revision}": the revision is the source's short commit at configure time,
// "unknown" for a build outside a checkout.
std::string build_text();
// "Linux · {processor architecture}".
std::string os_text();

}  // namespace vedeve::support
