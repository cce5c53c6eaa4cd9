// The authorised send every cloud-drive request goes through: the connection's bearer token
// (marked sensitive), one renewal after a first 401 and `Reconnect` after a second, `Transient`
// for no answer and for 408, 429 and 5xx (with the provider's "retry-after" wait), and every other
// answer handed back for the caller to read. A request is a recipe built again for each attempt;
// its body is one shared buffer that both attempts read in place. Also the sentence for a refused
// request. Blocking; any thread; several sends may share one connection at once.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/auth.hpp"
#include "cloud/error.hpp"
#include "cloud/target.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace vedeve::cloud::http {

// Inside namespace cloud, `http::Client` and its kin keep naming the HTTP client's types.
using namespace vedeve::http;

// The limit on a request that carries an upload's bytes, in place of the client's whole-request
// time-out: a slow uplink that still moves goes on however long the body takes.
inline constexpr StallLimit kUploadStall{1024, std::chrono::milliseconds(60'000)};

// What a provider client holds: its connection's token holder, the shared HTTP client and its
// two base addresses (see connections::AnyRemote).
struct Conn {
    Provider provider = Provider::Dropbox;
    std::shared_ptr<auth::Auth> auth;
    std::shared_ptr<const Client> client;
    std::string api_base;
    std::string second_base;
    StallLimit upload_stall = kUploadStall;
};

// One request, built again for each attempt.
struct Recipe {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> query;  // form-encoded, in order
    std::vector<Header> headers;
    std::optional<Body> body;
    // Set for requests that carry upload bytes: no whole-request time-out then.
    std::optional<StallLimit> stall;
    // Not safe to repeat (it uploads, appends, opens a session or creates): each attempt goes out
    // at most once (`Request::once`).
    bool once = false;
};

Result<Response, CloudError> send(const Conn& conn, const Recipe& recipe);

// The wait the first "retry-after" header asks for, in whole seconds, or none. No ceiling: the
// callers cap it.
std::optional<std::uint64_t> retry_after(const Headers& headers);

// One sentence for a refused request: "{provider} refused the request ({status})", with the
// provider's message when its body names one.
std::string describe(Provider provider, const Response& answer);

// Whether the status is 2xx.
inline bool success(const Response& answer) { return answer.status >= 200 && answer.status <= 299; }

}  // namespace vedeve::cloud::http
