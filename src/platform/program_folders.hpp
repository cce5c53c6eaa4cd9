// Where the program's own files are, found from the running executable: the installed layout
// and the build tree are alike, so the same rule serves both.
//   <prefix>/bin/<program>            the executables
//   <prefix>/lib/vusk-vedeve/         libraries loaded at run time (ONNX Runtime)
//   <prefix>/share/vusk-vedeve/       data files (the resource folder)
#pragma once

#include <filesystem>

namespace vedeve::platform {

struct ProgramFolders {
    std::filesystem::path executable;  // the executable's folder
    std::filesystem::path libraries;   // "<executable>/../lib/vusk-vedeve"
    std::filesystem::path resources;   // "<executable>/../share/vusk-vedeve"
};

// The folders of the running program, from /proc/self/exe (links already resolved); every path
// is empty when the system cannot tell. Checks nothing exists.
ProgramFolders program_folders();
// The folders of the executable at `exe` (an absolute path); all empty for an empty path.
ProgramFolders program_folders_of(const std::filesystem::path& exe);

}  // namespace vedeve::platform
