// The generated stand-ins of the search model (tests/media/make_search_models.py) laid out as an
// installed model folder, for the tests of the embedder and of photo embedding.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "models/catalogue.hpp"
#include "search/search.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"

namespace vedeve::testkit {

inline std::filesystem::path search_models() { return generated_media("make_search_models.py"); }
inline std::filesystem::path onnx_runtime_library() {
    return std::filesystem::path(VEDEVE_BINARY_DIR) / "lib" / "vusk-vedeve" / "libonnxruntime.so.1";
}
inline json::Json search_models_json(const std::string& name) {
    return json::Json::parse(read_file(search_models() / name));
}

// The model folder of a data folder, each file a link to a generated one; the catalogue entry is
// the search model's with the digests of the files it names (the good ones unless told).
struct ModelFolder {
    TempDir dir;
    std::map<std::string, std::string> catalogued;  // file name → generated file whose digest counts

    ModelFolder() {
        for (const auto& f : models::SEARCH_MODEL.files) {
            std::filesystem::create_directories((model() / f.name).parent_path());
            std::filesystem::create_symlink(search_models() / "model" / f.name, model() / f.name);
            catalogued[f.name] = "model/" + f.name;
        }
    }
    std::filesystem::path model() const { return dir / "data" / "models" / "embeddinggemma-2-q4"; }
    // Puts a generated file (as "variants/…") in place of one of the model's files.
    void place(const std::string& name, const std::string& generated_file) {
        std::filesystem::remove(model() / name);
        std::filesystem::create_symlink(search_models() / generated_file, model() / name);
    }
    models::ModelSpec entry() const {
        auto digests = search_models_json("digests.json");
        models::ModelSpec spec = models::SEARCH_MODEL;
        for (auto& f : spec.files) f.sha256 = digests.at(catalogued.at(f.name)).get<std::string>();
        return spec;
    }
    std::shared_ptr<search::Search> open(std::filesystem::path library = onnx_runtime_library()) {
        auto s = search::Search::open_with(entry(), std::move(library), dir / "data", dir / "cache");
        if (!s) throw std::runtime_error(s.error().display());
        return *s;
    }
    bool intact(const std::string& name) const {
        return std::filesystem::exists(std::filesystem::symlink_status(model() / name));
    }
};

}  // namespace vedeve::testkit
