// The tus client's readers of the video host's and the gallery service's text: an
// "Upload-Offset" value, a creation answer's "Location" and the upload credentials. Input: the
// three fields separated by NUL bytes. An accepted address never leaves the upload origin and
// reads back as itself; an accepted offset is exactly its digits.
#include <cstdlib>

#include "common.hpp"
#include "tus/tus.hpp"

using namespace vedeve;

namespace {

constexpr const char* kEndpoint = "https://video.bunnycdn.com/tusupload";

std::string_view field(std::string_view& rest) {
    auto nul = rest.find('\0');
    std::string_view f = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool origin_set = ::setenv("VUSK_VEDEVE_VIDEO_URL", "https://video.bunnycdn.com", 1) == 0;
    if (!origin_set) fuzz::broken("setenv failed");
    std::string_view rest = fuzz::text_of(data, size);
    const std::string_view offset_text = field(rest);
    const std::string_view location = field(rest);
    const std::string_view credentials = rest;

    http::Response answer;
    answer.headers.add("Upload-Offset", std::string(offset_text));
    answer.headers.add("Location", std::string(location));
    if (auto offset = tus::read_offset(answer)) {
        const std::string digits = std::to_string(*offset);
        if (offset_text.find(digits.back()) == std::string_view::npos) fuzz::broken("an offset read from no digits");
        http::Response again;
        again.headers.add("upload-offset", digits);
        auto reread = tus::read_offset(again);
        if (!reread || *reread != *offset) fuzz::broken("an offset's own digits read as another offset");
    }

    if (auto address = tus::read_location(answer, kEndpoint)) {
        auto parsed = util::Url::parse(*address);
        auto base = util::Url::parse(kEndpoint);
        if (!parsed || !base) fuzz::broken("an accepted upload address does not parse");
        if (!parsed->same_origin(*base) || !parsed->username.empty() || !parsed->password.empty())
            fuzz::broken("an accepted upload address leaves the upload origin");
        auto again = tus::upload_url(kEndpoint, *address);
        if (!again || *again != *address) fuzz::broken("an accepted upload address does not read back as itself");
    }

    if (auto creds = json::decode_text<tus::Credentials>(credentials)) {
        if (auto url = tus::endpoint(creds->endpoint)) {
            if (url->scheme != "https" || url->host != "video.bunnycdn.com" || url->port)
                fuzz::broken("an endpoint off the upload origin was accepted");
        }
    }
    return 0;
}
