/*
 * Builds the three model entries during static initialisation and lets test values replace their
 * files. Small helpers turn a file's name, digest and size into a FileSpec with its sources and
 * hub pointer. Other code sees the entries through const references to the same objects, so what
 * use_test_entries changes shows there too. A source keeps its host and path apart until
 * Source::url joins them at each call, so the host's address is looked up at that moment and not
 * when the entry is built.
 */
#include "models/catalogue.hpp"

#include <set>

#include "model_digests.hpp"
#include "models/digests.hpp"

namespace vedeve::models {

namespace {

using platform::Remote;

// The program's own mirror on the update host: "/models/{model}/{revision}/{name}".
Source mirror(const std::string& model, const std::string& revision, const std::string& name) {
    return {Remote::Update, "/models/" + model + "/" + revision + "/" + name};
}

// The model hub: "/{repository}/resolve/{full revision}/{path in the repository}".
Source hub(const std::string& repository, const std::string& revision, const std::string& path) {
    return {Remote::Models, "/" + repository + "/resolve/" + revision + "/" + path};
}

// The file's Git LFS pointer on the model hub: "/{repository}/raw/{full revision}/{path}".
Source hub_pointer(const std::string& repository, const std::string& revision, const std::string& path) {
    return {Remote::Models, "/" + repository + "/raw/" + revision + "/" + path};
}

// The mirror folders and the entry ids repeat the first 7 or 8 digits of these revisions as
// literal text. When a revision changes, they have to change with it, or they would still name the
// old one; the digests and sizes belong to the pinned files as well.
constexpr const char* kDinoRepo = "onnx-community/dinov2-small";
constexpr const char* kDinoRevision = "8b1f705a3a7f6f062f6bdd21986c1583d3ef105d";
constexpr const char* kGemmaRepo = "ggml-org/gemma-4-E4B-it-GGUF";
constexpr const char* kGemmaRevision = "a69f018d7678a2b9f5e705f8903d6fb29b9b25dc";
constexpr const char* kSearchRepo = "onnx-community/embeddinggemma-2-ONNX";
constexpr const char* kSearchRevision = "daa72c51243991dfcaf9f9137d2c573d8f7790c0";

constexpr const char* kApache = "License: Apache License 2.0, https://www.apache.org/licenses/LICENSE-2.0\n";

// `name` is the local file name and the one on the mirror, while `repo_path` is the place in the
// hub repository: "model.onnx" against "onnx/model.onnx". The mirror stands first in `urls`, so it
// is tried before the hub. `name` is copied into the spec, not moved, because the mirror path
// still needs it.
FileSpec dino_file(std::string name, std::string repo_path, std::string sha, std::uint64_t size) {
    FileSpec f{name, std::move(sha), {}, size};
    f.urls = {mirror("dinov2-small", "8b1f705a", name), hub(kDinoRepo, kDinoRevision, repo_path)};
    f.pointer = hub_pointer(kDinoRepo, kDinoRevision, repo_path);
    return f;
}

// The local and mirror names are lower-case, but the hub paths keep the repository's capitals
// ("Q4_0", "BF16"), so the two arguments can't stand in for each other.
FileSpec gemma_file(std::string name, std::string repo_path, std::string sha, std::uint64_t size) {
    FileSpec f{name, std::move(sha), {}, size};
    f.urls = {mirror("gemma-4-e4b-it", "a69f018d", name), hub(kGemmaRepo, kGemmaRevision, repo_path)};
    f.pointer = hub_pointer(kGemmaRepo, kGemmaRevision, repo_path);
    return f;
}

// These files have no mirror source. One name serves as both the local path and the hub path, so
// the local files keep the repository's "onnx/" subfolder.
FileSpec search_file(std::string name, std::string sha, std::uint64_t size) {
    FileSpec f{name, std::move(sha), {}, size};
    f.urls = {hub(kSearchRepo, kSearchRevision, name)};
    f.pointer = hub_pointer(kSearchRepo, kSearchRevision, name);
    return f;
}

// Written once during static initialisation and, in the test host, once more at start.
// Never destroyed: download tasks read the catalogue on their own threads, which may still be
// running while the process exits.
ModelSpec& g_dinov2 = *new ModelSpec{
    "dinov2-small@8b1f705a",
    {dino_file("model.onnx", "onnx/model.onnx", VEDEVE_SHA256_DINOV2_MODEL, 88532934)},
    std::string("DINOv2 small, by Meta AI.\n"
                "ONNX export: https://huggingface.co/") +
        kDinoRepo + " at revision " + kDinoRevision + "\n" + kApache,
};

// The order of the files matters: use_test_entries matches its values to them by position, here
// the model first and the image projector second.
ModelSpec& g_gemma = *new ModelSpec{
    "gemma-4-e4b-it@a69f018d",
    {gemma_file("gemma-4-e4b-it-q4_0.gguf", "gemma-4-E4B-it-Q4_0.gguf", VEDEVE_SHA256_GEMMA_MODEL, 4590807392),
     gemma_file("mmproj-gemma-4-e4b-it-bf16.gguf", "mmproj-gemma-4-E4B-it-BF16.gguf", VEDEVE_SHA256_GEMMA_MMPROJ,
                991552256)},
    std::string("Gemma 4 E4B instruction-tuned, by Google.\n"
                "GGUF conversion: https://huggingface.co/") +
        kGemmaRepo + " at revision " + kGemmaRevision + "\n" + kApache,
};

// Each ".onnx_data" file holds weights kept outside its ".onnx" file. ONNX finds such data by a
// path relative to the model, so the names and the shared folder must stay as they are.
ModelSpec& g_search = *new ModelSpec{
    "embeddinggemma-2-q4@daa72c5",
    {search_file("onnx/model_q4.onnx", VEDEVE_SHA256_SEARCH_TEXT, 490742),
     search_file("onnx/model_q4.onnx_data", VEDEVE_SHA256_SEARCH_TEXT_DATA, 174028800),
     search_file("onnx/vision_encoder_q4.onnx", VEDEVE_SHA256_SEARCH_VISION, 159400),
     search_file("onnx/vision_encoder_q4.onnx_data", VEDEVE_SHA256_SEARCH_VISION_DATA, 108957696),
     search_file("tokenizer.json", VEDEVE_SHA256_SEARCH_TOKENIZER, 32170510)},
    std::string("EmbeddingGemma 2, by Google DeepMind.\n"
                "ONNX export: https://huggingface.co/") +
        kSearchRepo + " at revision " + kSearchRevision + "\n" + kApache +
        "The hub repository is tagged with the Apache License 2.0: https://huggingface.co/" + kSearchRepo + "\n" +
        "The model card names the same licence: https://huggingface.co/" + kSearchRepo + "/blob/main/README.md\n",
};

}  // namespace

// These references are bound during static initialisation, so a static initialiser in another
// source file must not use them: it may run earlier.
const ModelSpec& DINOV2 = g_dinov2;
const ModelSpec& GEMMA = g_gemma;
const ModelSpec& SEARCH_MODEL = g_search;

std::string Source::url() const {
    if (!host) return text;
    std::string base = platform::remote_address(*host);
    while (!base.empty() && base.back() == '/') base.pop_back();
    // An address that is empty or only slashes gives an empty URL, not a bare path. Otherwise the
    // trimming leaves exactly one slash at the join: "host/m//" and "/a" become "host/m/a".
    if (base.empty()) return {};
    return base + text;
}

// Works in two steps: every entry is checked and its new file list built as a copy, and only then
// are the lists put in place. An error in the last entry therefore leaves the first one unchanged
// too.
Result<void, std::string> use_test_entries(const std::vector<TestEntry>& entries) {
    std::set<std::string> seen;
    std::vector<std::pair<ModelSpec*, std::vector<FileSpec>>> changes;
    for (const auto& entry : entries) {
        ModelSpec* target = nullptr;
        for (ModelSpec* spec : {&g_dinov2, &g_gemma, &g_search})
            if (spec->id == entry.id) target = spec;
        if (!target) return Err("no catalogue entry has the id \"" + entry.id + "\"");
        // Each copy starts from the unchanged catalogue entry, so a second one for the same id
        // would silently undo the first.
        if (!seen.insert(entry.id).second) return Err("\"" + entry.id + "\" is given twice");
        if (entry.files.size() != target->files.size())
            return Err("\"" + entry.id + "\" needs " + std::to_string(target->files.size()) + " files, not " +
                       std::to_string(entry.files.size()));
        bool sized = target != &g_search;
        std::vector<FileSpec> files = target->files;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const TestFile& given = entry.files[i];
            const std::string where = "\"" + entry.id + "\" file " + std::to_string(i + 1);
            if (given.sha256 && !is_sha256_hex(*given.sha256))
                return Err(where + ": the digest must be 64 lower-case hex digits");
            // One comparison catches both mistakes: a size missing for a manager's entry and a
            // size given for the search model.
            if (sized != given.size.has_value())
                return Err(where + (sized ? ": a size is required" : ": the search model keeps its own sizes"));
            // Without a given digest the build's own stays, which may be empty. A given empty text
            // doesn't clear it, as it has already failed the digest check.
            if (given.sha256) files[i].sha256 = *given.sha256;
            if (given.size) files[i].size = *given.size;
            if (given.keep_sources) continue;
            files[i].urls.clear();
            for (const auto& url : given.urls) files[i].urls.push_back({std::nullopt, url});
        }
        changes.emplace_back(target, std::move(files));
    }
    for (auto& [spec, files] : changes) spec->files = std::move(files);
    return {};
}

}  // namespace vedeve::models
