// One browser request to the sign-in listener: any bytes are read without harm, and only a GET of
// the callback path with the expected state can end the wait.
#include "cloud/loopback.hpp"
#include "common.hpp"

using vedeve::cloud::oauth::Callback;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto request = fuzz::text_of(data, size);
    const Callback outcome = vedeve::cloud::oauth::read_request(request, "S");
    if (outcome.kind == Callback::Kind::NotCallback) return 0;
    if (!request.starts_with("GET ")) fuzz::broken("a request other than GET ended the wait");
    if (request.find("state=S") == std::string_view::npos) fuzz::broken("a request without the state ended the wait");
    return 0;
}
