#include "pipeline/render_file.hpp"

#include "pipeline/not_built.hpp"

namespace vedeve::pipeline {

Result<std::filesystem::path> render_file(const Env&, const db::JobRow&, const std::vector<std::string>&,
                                          const db::FileRow&) {
    return fail(kNotBuilt);
}

}  // namespace vedeve::pipeline
