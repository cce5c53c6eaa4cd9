// Update packages made at test time with libarchive's writer: any entry a tar can carry (files,
// folders, both kinds of links, devices, FIFOs) under any name, so tests can build the packages a
// hostile feed could send as well as good ones. Also an install root laid out as a self-updating
// copy: "versions/{v}/bin/{name}" and a "current" link to it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vedeve::fakes {

struct PackageEntry {
    enum class Kind { File, Folder, Symlink, Hardlink, CharDevice, Fifo };
    std::string name;
    Kind kind = Kind::File;
    std::string data;    // a file's bytes
    unsigned mode = 0644;
    std::string target;  // a link's target
};

inline PackageEntry file_entry(std::string name, std::string data, unsigned mode = 0644) {
    return {std::move(name), PackageEntry::Kind::File, std::move(data), mode, {}};
}

// The entries as a gzip-compressed pax tar.
std::string make_package(const std::vector<PackageEntry>& entries);

// A good package of one version: "bin/{program}" (executable, holding `program_bytes`), a library,
// a resource file and the version file naming `version`.
std::vector<PackageEntry> version_entries(const std::string& program, const std::string& program_bytes,
                                          const std::string& version = "0.2.8");

// "{root}/versions/{version}/bin/{name}" as a copy of `executable` (or a small script when empty),
// and "{root}/current" -> "versions/{version}". Answers the program's path.
std::filesystem::path make_install_root(const std::filesystem::path& root, const std::string& version,
                                        const std::string& name, const std::filesystem::path& executable = {});

// The names in "{root}/versions", hidden ones included, sorted.
std::vector<std::string> version_folders(const std::filesystem::path& root);

}  // namespace vedeve::fakes
