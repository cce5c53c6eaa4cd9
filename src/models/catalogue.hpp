// The compiled-in catalogue of downloadable AI models: DINOv2 small (the similarity model of
// culling), Gemma 4 E4B with its image projector (the photo judge) and EmbeddingGemma 2 (photo
// search). Each entry pins exact files: name, size, published SHA-256 and download sources in the
// order they are tried. Hosts are the update host (the program's own mirror) and the model hub,
// read from their remote-address settings when a download starts. A file whose digest the build
// was not given has it read from the hub's Git LFS pointer of the pinned revision (see
// models/download.hpp), never from the mirror.
// The entries are fixed before any thread starts (the test host may replace their files once, at
// start) and read-only afterwards, so they are safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/remotes.hpp"
#include "util/result.hpp"

namespace vedeve::models {

// One download source of a file: a path on a remote host, or a whole URL.
struct Source {
    std::optional<platform::Remote> host;  // none: `text` is a whole URL
    std::string text;                      // the path below the host's address, or the URL

    // The URL to request now: the host's current address followed by the path, or the whole URL.
    // Empty when the host's address is empty (the source is then unreachable).
    std::string url() const;
};

struct FileSpec {
    std::string name;    // relative to the model folder; may contain "/"
    std::string sha256;  // 64 lower-case hex digits; empty when the build was given none
    std::vector<Source> urls;
    std::uint64_t size = 0;
    // The file's Git LFS pointer at the pinned revision on the model hub, where its published
    // digest is read when `sha256` is empty: "/{repository}/raw/{full revision}/{path}".
    std::optional<Source> pointer = std::nullopt;
};

struct ModelSpec {
    std::string id;  // "name@revision": the manager's key and the model's folder name
    std::vector<FileSpec> files;
    std::string notice;  // written as "NOTICE.txt" after each successful download
};

extern const ModelSpec& DINOV2;
extern const ModelSpec& GEMMA;
// Photo search's model; not one of the manager's entries.
extern const ModelSpec& SEARCH_MODEL;

// The test catalogue: for an entry, per file in catalogue order, its digest (none: the build's,
// so a build without digests reads the hub's), its whole URLs and, for the manager's entries only,
// its size (photo search reports the catalogue's sizes). The hub pointers stay the catalogue's.
struct TestFile {
    std::optional<std::string> sha256;
    std::vector<std::string> urls;
    std::optional<std::uint64_t> size;
    bool keep_sources = false;  // no URLs given: the file keeps its own sources (and their hosts)
};
struct TestEntry {
    std::string id;
    std::vector<TestFile> files;
};
// Puts the test values into the catalogue entries with the same ids. Only at start, before any
// thread reads the catalogue. Fails, changing nothing, on an unknown or repeated id, a wrong
// number of files, a size given for the search model or missing for another, or a digest that is
// not 64 lower-case hex digits.
Result<void, std::string> use_test_entries(const std::vector<TestEntry>& entries);

}  // namespace vedeve::models
