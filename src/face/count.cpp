/*
 * Counts the faces of one file in two stages: decoding runs on the caller's thread, outside the
 * deadline, then detection runs on a thread of its own and sends a capped count through a one-shot
 * channel. Both stages are skipped once the detector is known to have failed.
 */
#include "face/count.hpp"

#include <algorithm>

#include "face/detect.hpp"
#include "face/run_thread.hpp"
#include "media/decode.hpp"

namespace vedeve::face {

namespace {

constexpr std::int32_t kDecodeSide = 640;
constexpr std::uint32_t kMaxCount = 100;

}  // namespace

std::optional<std::uint32_t> count_for_filter(const std::filesystem::path& path, media::Kind kind,
                                              std::chrono::milliseconds deadline) {
    // A detector that could not be built never will be: spare every later file its decoding.
    if (auto detector = yunet_if_built(); detector && !*detector) return std::nullopt;
    media::vips_init();
    auto image = media::decode_reduced(path.string(), kind, kDecodeSide);
    if (!image) return std::nullopt;
    auto photo = media::to_picture(*image);
    if (!photo) return std::nullopt;

    auto slot = reserve_face_thread();
    if (!slot) return std::nullopt;
    auto [sender, receiver] = OneShot<std::uint32_t>::make();
    // The decoded photo is local, so it is moved into the thread instead of copied; when detection
    // fails, `sender` is destroyed without having sent.
    bool started = start_face_thread_moving(std::move(*slot), [photo = std::move(*photo), sender = std::move(sender)]() mutable {
        auto detection = detect(photo);
        if (!detection) return;
        sender.send(static_cast<std::uint32_t>(std::min<std::size_t>(detection->faces.size(), kMaxCount)));
    });
    if (!started) return std::nullopt;
    return receiver.wait_until(std::chrono::steady_clock::now() + deadline);
}

}  // namespace vedeve::face
