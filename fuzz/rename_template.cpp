// The file name template of a job-start request: decoded strictly, checked, and when it passes its
// check, applied to a small card the way a starting job does.
#include "common.hpp"
#include "media/kind.hpp"
#include "rename/apply.hpp"

namespace json = vedeve::json;
namespace names = vedeve::rename;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tmpl = json::decode_text<names::Rename>(fuzz::text_of(data, size));
    if (!tmpl || !tmpl->validate()) return 0;
    std::vector<vedeve::db::NewFile> files;
    for (const char* p : {"DCIM/100CANON/IMG_0042.CR3", "DCIM/100CANON/IMG_0042.JPG", "DCIM/100CANON/IMG_0043.JPG",
                          "DCIM/101CANON/IMG_0001.MP4", "notes.txt"}) {
        vedeve::db::NewFile f;
        f.rel_path = p;
        f.kind = vedeve::media::classify(p);
        files.push_back(f);
    }
    vedeve::filter::Captures captures;
    vedeve::capture::Capture c;
    c.at = 1714558830;
    captures.insert_or_assign("DCIM/100CANON/IMG_0042.CR3", c);
    names::apply(*tmpl, files, captures);
    for (const auto& f : files)
        if (f.dest_rel && f.dest_rel->empty()) fuzz::broken("a renamed file has an empty name");
    return 0;
}
