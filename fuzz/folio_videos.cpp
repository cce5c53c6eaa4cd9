// The gallery client's readers of the video answers: the answer rule over the create and retry
// answer (with its tus credentials) and the complete and status answer in its two shapes, on a
// whole answer and on one whose body broke off. Input: three decimal digits of status, then the
// answer body. An upgrade link offered is always a studio page on the service's own origin, and
// every text a failure carries is non-empty except an empty error code the service sent.
#include "common.hpp"
#include "folio/videos.hpp"
#include "studio_link.hpp"

using namespace vedeve;

namespace {

constexpr std::string_view kServer = "https://folio.example:8443";

template <class T>
void read_as(const folio::Sent& sent) {
    auto got = folio::video_response<T>(sent, kServer);
    if (got) return;
    using Kind = folio::VideoError::Kind;
    const auto& e = got.error();
    if ((e.kind == Kind::Unreachable || e.kind == Kind::SignedOut) && !e.message.empty())
        fuzz::broken("a transient or signed-out failure that carries a text");
    if (e.kind != Kind::PlanRequired) return;
    if (e.message.empty()) fuzz::broken("a plan refusal without a text");
    fuzz::check_studio_link(e.upgrade_url, kServer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::text_of(data, size);
    if (rest.size() < 3) return 0;
    long status = 0;
    for (char c : rest.substr(0, 3)) status = status * 10 + (static_cast<unsigned char>(c) % 10);
    rest.remove_prefix(3);

    http::Response answer;
    answer.status = status;
    answer.body = std::string(rest);
    const folio::Sent sent(answer);
    http::Failure broke{http::FailureKind::Other, "connection reset", status};
    const folio::Sent broken_off{Err(broke)};

    read_as<folio::VideoUpload>(sent);
    read_as<folio::VideoBody>(sent);
    read_as<folio::VideoBody>(broken_off);
    return 0;
}
