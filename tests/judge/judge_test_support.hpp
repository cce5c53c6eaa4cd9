// Shared pieces of the judge tests: real JPEG photos of a chosen size, the fake model server
// installed as the model-server tests install it (Gemma ready), its script of chat answers and its
// record of the chat requests it received.
#pragma once

#include <sodium.h>
#include <vips/vips.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "llama/fake_server.hpp"
#include "media/image.hpp"
#include "media/preview.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"

namespace vedeve::judgetest {

namespace fs = std::filesystem;
using json::Json;

// An image of `width` × `height` whose colour follows `shade`.
inline media::Image test_image(std::uint32_t width, std::uint32_t height, std::uint8_t shade) {
    media::RgbPicture picture{width, height, {}};
    picture.pixels.resize(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        picture.pixels[i] = static_cast<std::uint8_t>(shade + (i % 3) * 40 + (i / 3 % width) * 7 % 50);
    auto image = media::from_picture(picture);
    if (!image) throw std::runtime_error(image.error().display());
    return std::move(*image);
}

// The same as a PNG, which the judge decodes at its full size.
inline void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    const auto image = test_image(width, height, 90);
    if (vips_image_write_to_file(image.get(), path.c_str(), nullptr) != 0)
        throw std::runtime_error("couldn't write " + path.string());
}

// The same as a JPEG, written at `path` (folders made).
inline void write_photo(const fs::path& path, std::uint32_t width, std::uint32_t height, std::uint8_t shade = 90) {
    auto jpeg = media::encode_jpeg(test_image(width, height, shade), 90);
    if (!jpeg) throw std::runtime_error(jpeg.error().display());
    fs::create_directories(path.parent_path());
    testkit::write_file(path, std::string(jpeg->begin(), jpeg->end()));
}

// The bytes of a "data:image/jpeg;base64,…" URL.
inline std::string data_url_bytes(const std::string& url) {
    const std::string prefix = "data:image/jpeg;base64,";
    if (url.rfind(prefix, 0) != 0) throw std::runtime_error("not a JPEG data URL: " + url.substr(0, 40));
    std::string out(url.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), url.data() + prefix.size(),
                          url.size() - prefix.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("not standard Base64 with padding");
    out.resize(len);
    return out;
}

// The width and height of the JPEG a request sent.
inline std::pair<int, int> sent_size(const Json& request) {
    const auto body = json::parse_strict(request["body"].get<std::string>()).value();
    const std::string bytes = data_url_bytes(body["messages"][0]["content"][0]["image_url"]["url"]);
    auto image = media::load_sniffed({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!image) throw std::runtime_error(image.error().display());
    return {image->width(), image->height()};
}

// A completion answer whose message holds `content`.
inline Json says(const std::string& content, Json extra = Json::object()) {
    extra["content"] = content;
    return extra;
}

// The chat requests a fake server recorded in `file`, in arrival order.
inline std::vector<Json> read_requests(const fs::path& file) {
    std::vector<Json> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(json::parse_strict(line).value());
    return out;
}

// The fake server with `chat` answers in turn (then `fallback`), recording every chat request.
struct JudgeServer : llama_test::FakeInstall {
    fs::path requests_file = dir / "requests.jsonl";

    explicit JudgeServer(Json chat = Json::array(), Json fallback = nullptr) { script(std::move(chat), std::move(fallback)); }

    void script(Json chat, Json fallback = nullptr) {
        Json llama = {{"chat", std::move(chat)}, {"requests", requests_file.string()}};
        if (!fallback.is_null()) llama["chat_default"] = std::move(fallback);
        fs::remove(requests_file);
        set_script(Json{{"settings", {{"llama", llama}}}});
    }

    // The chat requests received so far, in arrival order.
    std::vector<Json> requests() const { return read_requests(requests_file); }
};

}  // namespace vedeve::judgetest
