// The saved facts file: any bytes as "source-facts.db", opened and read back the way the facts
// cache does at the start of a scan.
#include <filesystem>

#include "common.hpp"
#include "facts/saved.hpp"

namespace fs = std::filesystem;

namespace {

// One temporary folder per process, removed at exit. Its name lives in a plain array so the exit
// handler never sees a destroyed object.
char g_folder[256];

fs::path folder() {
    if (!g_folder[0]) {
        // Memory-backed when the machine has it: the file is rewritten for every input.
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "vedeve-fuzz-facts.XXXXXX").string();
        if (pattern.size() >= sizeof g_folder || !::mkdtemp(pattern.data())) fuzz::broken("mkdtemp failed");
        pattern.copy(g_folder, pattern.size());
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(g_folder, ec);
        });
    }
    return g_folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fs::path db = folder() / "source-facts.db";
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(db.string() + suffix, ec);
    if (std::FILE* f = std::fopen(db.c_str(), "wb")) {
        if (size > 0 && std::fwrite(data, 1, size, f) != size) fuzz::broken("write failed");
        std::fclose(f);
    }
    auto saved = vedeve::facts::Saved::open(db);
    if (!saved) return 0;
    (void)(*saved)->load("/media/card");
    return 0;
}
