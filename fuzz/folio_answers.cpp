// The gallery service's records as the client reads them from its answers (workspace, plan,
// storage, profile, gallery, collections) and the answer to a preview publish. Any bytes are read
// without a crash, and whatever is accepted can be handed on to the interface as JSON text.
#include "common.hpp"
#include "folio/records.hpp"

using namespace vedeve;

namespace {

template <class T>
void read_as(std::string_view text) {
    auto record = json::decode_text<T>(text);
    if (!record) return;
    // The interface gets the record as text: an accepted record must write without throwing.
    (void)folio::to_json(*record).dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text_of(data, size);
    read_as<folio::Workspace>(text);
    read_as<folio::Plan>(text);
    read_as<folio::Storage>(text);
    read_as<folio::Profile>(text);
    read_as<folio::Gallery>(text);
    read_as<folio::GalleryCollection>(text);
    read_as<folio::Collections>(text);
    (void)folio::published_asset(text);
    return 0;
}
