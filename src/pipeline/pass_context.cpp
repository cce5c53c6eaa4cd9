/*
 * Tells photos from other files; a file without a kind is no photo.
 */
#include "pipeline/pass_context.hpp"

namespace vedeve::pipeline {

bool is_photo(const std::optional<media::Kind>& kind) {
    return kind && (*kind == media::Kind::Jpeg || *kind == media::Kind::Raw || *kind == media::Kind::Image);
}

}  // namespace vedeve::pipeline
