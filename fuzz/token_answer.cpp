// A cloud drive's token endpoint answer, read for each kind of status: any body is read without a
// crash, a retryable status is never taken for a refusal, and a refusal's reason stays short.
#include "cloud/oauth.hpp"
#include "common.hpp"

using namespace vedeve;
using cloud::oauth::OAuthError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(fuzz::text_of(data, size));
    for (long status : {200L, 201L, 400L, 401L, 429L, 503L}) {
        auto read = cloud::oauth::token_answer(status, body);
        const bool retryable = status == 429 || status >= 500;
        if (retryable && (read || read.error().kind != OAuthError::Kind::Unreachable))
            fuzz::broken("a retryable status was not read as unreachable");
        if (!retryable && !read && read.error().kind != OAuthError::Kind::Rejected)
            fuzz::broken("an answer was neither tokens nor a refusal");
        // The endpoint's own reason is cut to 64 characters of at most 4 bytes.
        if (!read && read.error().reason.size() > 64 * 4) fuzz::broken("a refusal reason was not cut");
        if (read && status >= 400) fuzz::broken("tokens were read from a refusal");
    }
    return 0;
}
