// Face analysis of a picture that is already in memory (a job's rendered web preview): how many
// faces it shows and whether faces have their eyes closed, each part only when the gallery account
// asks for it. Face detection is not part of this build yet, so every picture answers what a
// failed detection answers: no face count and an undetermined closed-eyes state, never a made-up
// count. Stateless; any thread.
#pragma once

#include "face/analysis.hpp"
#include "media/image.hpp"

namespace vedeve::face {

Analysis analyze_within(const media::RgbPicture& picture, bool face_count, bool eyes_state);

}  // namespace vedeve::face
