// What the cloud benchmark drivers share: a remote at a drive fake's address whose token holder
// hands out a token the fake issued (the registry's kind of HTTP client), curl config quoting, and
// the command line "run|curl-config PROVIDER BASE TOKEN DIR COUNT [OUT]".
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cloud/connections.hpp"
#include "platform/credentials.hpp"
#include "platform/remotes.hpp"
#include "util/json.hpp"

namespace vedeve::bench {

// A remote of `provider` at `base` whose token holder hands out `token`.
inline std::shared_ptr<cloud::connections::AnyRemote> remote_at(cloud::Provider provider, const std::string& base,
                                                                const std::string& token) {
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(15);
    options.request_timeout = std::chrono::seconds(90);
    options.redirects = http::Redirects::off();
    auto client = std::make_shared<const http::Client>(options);
    auto vault = std::make_shared<cloud::auth::Keychain>(std::make_shared<platform::MemoryVault>());
    auto auth = std::make_shared<cloud::auth::Auth>("bench", std::nullopt, vault, client, provider);
    if (!auth->adopt({token, std::string("unused"), 3600})) return nullptr;
    auto r = std::make_shared<cloud::connections::AnyRemote>();
    r->provider = provider;
    r->auth = auth;
    r->http = client;
    switch (provider) {
        case cloud::Provider::Dropbox: r->api_base = base + "/2", r->second_base = base + "/2"; break;
        case cloud::Provider::Box: r->api_base = base + "/2.0", r->second_base = base + "/api/2.0"; break;
        case cloud::Provider::GoogleDrive:
            r->api_base = base + "/drive/v3", r->second_base = base + "/upload/drive/v3";
            break;
    }
    return r;
}

// A value in a curl config file: quoted, with quotes and backslashes escaped.
inline std::string curl_value(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

using RunFn = int (*)(cloud::Provider, const std::string& base, const std::string& token, const std::string& dir,
                      int count);
using ConfigFn = int (*)(cloud::Provider, const std::string& base, const std::string& token, const std::string& dir,
                         int count, const std::string& out);

// The driver's main: checks the command line and calls `run` or `curl_config`.
inline int cloud_main(int argc, char** argv, const char* name, RunFn run, ConfigFn curl_config) {
    const bool is_run = argc == 7 && std::strcmp(argv[1], "run") == 0;
    const bool is_conf = argc == 8 && std::strcmp(argv[1], "curl-config") == 0;
    if (!is_run && !is_conf) {
        std::fprintf(stderr, "usage: %s run|curl-config PROVIDER BASE TOKEN DIR COUNT [OUT]\n", name);
        return 2;
    }
    auto provider = json::decode<cloud::Provider>(json::Json(argv[2]));
    if (!provider) {
        std::fprintf(stderr, "%s\n", provider.error().c_str());
        return 2;
    }
    platform::allow_loopback_http();
    const int count = std::atoi(argv[6]);
    if (is_run) return run(*provider, argv[3], argv[4], argv[5], count);
    return curl_config(*provider, argv[3], argv[4], argv[5], count, argv[7]);
}

}  // namespace vedeve::bench
