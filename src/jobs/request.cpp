/*
 * Decodes the JSON arguments of a job start into plain structs, reading them field by field
 * through `ObjectReader`. A field is required, optional (absence stays visible to the caller) or
 * defaulted (absence looks like the default). Types are settled here, while rules such as the card
 * number's range are left to the checks in naming. The key texts are the interface's contract and
 * differ in case style from the C++ fields.
 */
#include "jobs/request.hpp"

namespace vedeve::json {

Result<jobs::TargetGallery, Error> Decode<jobs::TargetGallery>::run(const Json& v) {
    ObjectReader r(v, "struct TargetGallery");
    jobs::TargetGallery out;
    out.id = r.req<std::string>("id");
    out.title = r.req<std::string>("title");
    out.collection_id = r.opt<std::string>("collectionId");
    return r.finish(std::move(out));
}

Result<jobs::CardSubfolders, Error> Decode<jobs::CardSubfolders>::run(const Json& v) {
    ObjectReader r(v, "struct CardSubfolders");
    jobs::CardSubfolders out;
    // Zero and numbers above 9999 still decode; `validate_card` refuses them.
    out.number = r.opt<std::uint32_t>("number");
    out.name = r.opt<std::string>("name");
    return r.finish(std::move(out));
}

Result<SplitFolders, Error> Decode<SplitFolders>::run(const Json& v) {
    ObjectReader r(v, "struct SplitFolders");
    SplitFolders out;
    // Taken as typed: trimming and refusing names is the work of `validate_subfolder`.
    out.raw = r.req<std::string>("raw");
    out.jpeg = r.req<std::string>("jpeg");
    return r.finish(std::move(out));
}

Result<jobs::StartJob, Error> Decode<jobs::StartJob>::run(const Json& v) {
    ObjectReader r(v, "struct StartJob");
    jobs::StartJob out;
    out.source = r.req<std::string>("source");
    out.source_label = r.req<std::string>("sourceLabel");
    out.destinations = r.req<std::vector<std::string>>("destinations");
    out.destination_roles = r.or_default<std::vector<std::string>>("destinationRoles", {});
    out.gallery = r.opt<jobs::TargetGallery>("gallery");
    out.preview_long_edge = r.req<std::uint32_t>("previewLongEdge");
    out.preview_quality = r.req<std::uint8_t>("previewQuality");
    out.pair_mode = r.req<std::string>("pairMode");
    out.split_folders = r.opt<SplitFolders>("splitFolders");
    out.review = r.or_default<bool>("review", false);
    out.filters = r.or_default<filter::Filters>("filters", filter::Filters{});
    out.job_number = r.or_default<std::string>("jobNumber", "");
    // A missing name and an empty one are the same from here on, and `job_folder_name` gives no
    // folder name for either.
    out.job_name = r.or_default<std::string>("jobName", "");
    out.card_subfolders = r.opt<jobs::CardSubfolders>("cardSubfolders");
    out.queue = r.or_default<bool>("queue", false);
    out.cull = r.or_default<bool>("cull", false);
    out.originals = r.or_default<std::string>("originals", "");
    out.rename = r.opt<rename::Rename>("rename");
    out.select_first = r.or_default<bool>("selectFirst", false);
    return r.finish(std::move(out));
}

}  // namespace vedeve::json
