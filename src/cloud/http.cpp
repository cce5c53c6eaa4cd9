/*
 * Turns a recipe into an answer the caller can read, or into a CloudError. The address is checked
 * first, then the token is fetched, and a fresh request is built for each attempt. Statuses that
 * are neither 401 nor retryable come back as a plain response, so a 404 still has to be tested by
 * the caller.
 */
#include "cloud/http.hpp"

#include <strings.h>

#include "cloud/answers.hpp"
#include "platform/remotes.hpp"

namespace vedeve::cloud::http {
namespace {

Request build(const Recipe& recipe, const std::string& url, std::string_view token) {
    Request r;
    r.method = recipe.method;
    r.url = url;
    r.headers = recipe.headers;
    r.body = recipe.body;
    if (recipe.stall) r.stall = *recipe.stall;
    r.once = recipe.once;
    r.bearer(token);
    return r;
}

bool retryable(long status) { return status == 408 || status == 429 || (status >= 500 && status <= 599); }

}  // namespace

Result<Response, CloudError> send(const Conn& conn, const Recipe& recipe) {
    const std::string url = with_query(recipe.url, recipe.query);
    // The token goes only where an address setting allows requests to go.
    if (auto allowed = platform::remote_allowed(url); !allowed) return Err(CloudError::refused(allowed.error()));
    std::string token = TRY(conn.auth->bearer());
    // Runs at most twice: only the first 401 loops back, and every other path returns.
    for (int attempt = 1;; ++attempt) {
        auto answer = conn.client->send(build(recipe, url, token));
        if (!answer) return Err(CloudError::transient());
        if (answer->status == 401) {
            if (attempt == 2) return Err(CloudError::reconnect(reconnect_text(conn.provider)));
            token = TRY(conn.auth->refreshed(token));
            continue;
        }
        if (retryable(answer->status)) return Err(CloudError::transient(retry_after(answer->headers)));
        return std::move(answer).value();
    }
}

std::optional<std::uint64_t> retry_after(const Headers& headers) {
    // Names compare without regard to case, and the first match ends the search even when its
    // value yields no wait.
    for (const auto& [name, value] : headers.items())
        if (strcasecmp(name.c_str(), "retry-after") == 0) return retry_after_value(value);
    return std::nullopt;
}

std::string describe(Provider provider, const Response& answer) {
    return describe_text(provider, answer.status, answer.body);
}

}  // namespace vedeve::cloud::http
