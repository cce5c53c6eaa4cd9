// The two listeners of a FakeService (cpp-httplib, optionally over TLS, and the raw HTTP/1.1
// listener) and the per-run TLS material. Internal to the framework.
#pragma once

#include <filesystem>
#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "fakes/engine.hpp"

namespace vedeve::fakes::detail {

class Front {
public:
    virtual ~Front() = default;
    virtual int port() const = 0;
    // Closes the listener and every connection, and waits for the serving threads.
    virtual void stop() = 0;
};

// Both throw when the listener cannot bind 127.0.0.1.
// `port` 0 binds a free port. A raw listener given `unix_socket` listens there instead.
std::unique_ptr<Front> start_httplib(Engine& engine, bool tls, int port = 0);
std::unique_ptr<Front> start_raw(Engine& engine, int port = 0, const std::filesystem::path& unix_socket = {});

// A CA and a certificate for 127.0.0.1 and "localhost" signed by it, made once per process; the
// CA is written to a file in a private temporary folder removed at exit.
struct TlsMaterial {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    std::filesystem::path ca_file;
};
const TlsMaterial& tls_material();

}  // namespace vedeve::fakes::detail
