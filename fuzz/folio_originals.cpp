// The gallery client's readers of the RAW-originals answers: the service's answer rule over every
// record it reads (create, complete, parts, move), the refusal body, and the storage's answer to a
// part PUT, plus the check of a part's address and the session's expiry time. Input: three decimal digits of status, then the
// ETag header value, the part address and the answer body, separated by NUL bytes. A plan page
// offered is always a studio page on the service's own origin; a kept ETag is visible ASCII or
// tab; a usable part address is http or https.
#include "common.hpp"
#include "studio_link.hpp"
#include "folio/originals.hpp"
#include "originals/expiry.hpp"
#include "util/url.hpp"

using namespace vedeve;

namespace {

constexpr std::string_view kServer = "https://folio.example:8443";

std::string_view field(std::string_view& rest) {
    auto nul = rest.find('\0');
    std::string_view f = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    return f;
}

template <class T>
void read_as(const folio::Sent& sent) {
    auto got = folio::original_response<T>(sent, kServer);
    if (got || got.error().kind != folio::OriginalError::Kind::PlanRequired) return;
    fuzz::check_studio_link(got.error().upgrade_url, kServer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = fuzz::text_of(data, size);
    if (rest.size() < 3) return 0;
    long status = 0;
    for (char c : rest.substr(0, 3)) status = status * 10 + (static_cast<unsigned char>(c) % 10);
    rest.remove_prefix(3);
    const std::string_view etag = field(rest);
    const std::string_view url = field(rest);

    http::Response answer;
    answer.status = status;
    answer.headers.add("ETag", std::string(etag));
    answer.body = std::string(rest);
    const folio::Sent sent(answer);
    http::Failure broke{http::FailureKind::Other, "connection reset", status};
    const folio::Sent broken_off{Err(broke)};

    read_as<folio::OriginalStart>(sent);
    // The session's expiry, as the upload reads it before sending any part.
    if (auto start = folio::original_response<folio::OriginalStart>(sent, kServer); start && start->upload &&
                                                                                  start->upload->expires_at)
        (void)originals::expired(*start->upload->expires_at, 1'700'000'000);
    (void)originals::expired(answer.body, 1'700'000'000);
    read_as<folio::Body>(sent);
    read_as<folio::Parts>(sent);
    read_as<json::Json>(sent);
    read_as<folio::Parts>(broken_off);
    (void)folio::Denied::read(answer.body);

    if (auto kept = folio::part_answer(sent)) {
        if (*kept != etag) fuzz::broken("an ETag not kept exactly as sent");
        for (char c : *kept) {
            auto u = static_cast<unsigned char>(c);
            if (c != '\t' && (u < 0x20 || u > 0x7E)) fuzz::broken("an ETag with an invisible byte was kept");
        }
    }
    if (folio::part_address_usable(url)) {
        auto parsed = util::Url::parse(url);
        if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
            fuzz::broken("a part address that isn't http or https was accepted");
    }
    return 0;
}
