// Update packages: any bytes read as a tar.gz either fail or give entries whose names are clean
// relative paths (no "..", never absolute, never empty), each file begun before its data and
// ended before the next entry.
#include "common.hpp"
#include "updater/package.hpp"

using namespace vedeve;
using namespace vedeve::updater;

namespace {

class CheckingSink final : public package::Sink {
public:
    Result<void, std::string> folder(const std::string& name) override {
        check_name(name);
        if (open_) fuzz::broken("a folder inside an open file");
        return {};
    }
    Result<void, std::string> begin_file(const std::string& name, bool) override {
        check_name(name);
        if (open_) fuzz::broken("a file begun inside another");
        open_ = true;
        return {};
    }
    Result<void, std::string> write(std::string_view) override {
        if (!open_) fuzz::broken("data outside a file");
        return {};
    }
    Result<void, std::string> end_file() override {
        if (!open_) fuzz::broken("a file ended twice");
        open_ = false;
        return {};
    }

private:
    static void check_name(const std::string& name) {
        if (name.empty() || name.front() == '/') fuzz::broken("an empty or absolute name passed");
        std::size_t at = 0;
        while (at <= name.size()) {
            std::size_t end = name.find('/', at);
            if (end == std::string::npos) end = name.size();
            const auto part = name.substr(at, end - at);
            if (part.empty() || part == "." || part == "..") fuzz::broken("a name with an unclean component passed");
            at = end + 1;
        }
    }
    bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckingSink sink;
    (void)package::read(fuzz::text_of(data, size), sink);
    return 0;
}
