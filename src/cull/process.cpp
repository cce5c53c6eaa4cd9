#include "cull/process.hpp"

#include "pipeline/not_built.hpp"

namespace vedeve::cull {

Result<Processed> process(db::Store&, const db::JobRow&, const std::vector<std::string>&, const db::FileRow&, Cull*) {
    return fail(pipeline::kNotBuilt);
}

}  // namespace vedeve::cull
