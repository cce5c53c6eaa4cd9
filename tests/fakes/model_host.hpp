// A loopback stand-in for the model hosts (the program's mirror and the model hub): the "models"
// route module of the fake-service framework, served over TLS with the framework's per-run CA.
// As the hub it serves a file stored with Git LFS at a revision under two paths: its bytes at
// "/{repository}/resolve/{revision}/{path}" and its pointer (version, SHA-256 oid and size, one line
// each) at "/{repository}/raw/{revision}/{path}".
// It serves files by path and follows a script per file, one step per request, then serves
// normally: honour "range" with 206, ignore it with 200, answer another status, drop the
// connection after N bytes, stall, send more bytes than the file has, send wrong bytes, or
// redirect. Every request is in the framework's log with its headers ("range" among them).
// Thread-safe like the framework; a file's steps are taken in the order its requests arrive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/framework.hpp"

namespace vedeve::fakes {

// Installs the model hosts' fixed behaviour (404 for a path that serves no file).
void install_models(FakeService& service);

struct ModelStep {
    enum class Kind { Serve, IgnoreRange, Status, Drop, Stall, Extra, Wrong, Redirect };
    Kind kind = Kind::Serve;
    int status = 0;           // Status
    std::uint64_t bytes = 0;  // Drop: answer bytes before the connection drops; Extra: bytes added;
                              // Stall: answer bytes sent before the stall (0: before the answer)
    std::string location;     // Redirect

    static ModelStep serve() { return {}; }
    static ModelStep ignore_range() { return of(Kind::IgnoreRange); }
    static ModelStep answer(int status) { return of(Kind::Status, status); }
    static ModelStep drop_after(std::uint64_t bytes) { return of(Kind::Drop, 0, bytes); }
    static ModelStep stall() { return of(Kind::Stall); }
    // Sends `bytes` of the answer body, then stalls for good.
    static ModelStep stall_after(std::uint64_t bytes) { return of(Kind::Stall, 0, bytes); }
    static ModelStep extra(std::uint64_t bytes) { return of(Kind::Extra, 0, bytes); }
    static ModelStep wrong() { return of(Kind::Wrong); }
    static ModelStep redirect(std::string location) { return of(Kind::Redirect, 302, 0, std::move(location)); }

private:
    static ModelStep of(Kind kind, int status = 0, std::uint64_t bytes = 0, std::string location = {}) {
        ModelStep s;
        s.kind = kind;
        s.status = status;
        s.bytes = bytes;
        s.location = std::move(location);
        return s;
    }
};

class ModelHost {
public:
    ModelHost();
    ModelHost(const ModelHost&) = delete;
    ModelHost& operator=(const ModelHost&) = delete;

    // "https://127.0.0.1:PORT"
    std::string base() const { return service_->base_url(); }
    std::string url(const std::string& path) const { return base() + path; }
    // The per-run CA that the client must trust (http::set_extra_ca_file).
    std::filesystem::path ca_file() const { return service_->ca_file(); }
    FakeService& service() { return *service_; }

    // Serves `content` at `path`, following `script` for the next requests, one step each.
    void serve(const std::string& path, std::string content, std::vector<ModelStep> script = {});
    // Serves a file from disk as a whole (200, no range), for files too large for memory.
    void serve_file(const std::string& path, const std::filesystem::path& file);

    // The hub's paths of one file of a repository at a revision: its bytes and its pointer.
    static std::string resolve_path(const std::string& repository, const std::string& revision,
                                    const std::string& path);
    static std::string raw_path(const std::string& repository, const std::string& revision, const std::string& path);
    // The Git LFS pointer of `content`, as the hub answers it.
    static std::string pointer_of(const std::string& content);
    // Serves `content` as the hub does: its pointer at the raw path, its bytes at the resolve path
    // (following `script`, as `serve` does).
    void serve_hub(const std::string& repository, const std::string& revision, const std::string& path,
                   std::string content, std::vector<ModelStep> script = {});

    // The logged GET requests of one path, in arrival order.
    std::vector<Request> requests(const std::string& path) const;

private:
    std::unique_ptr<FakeService> service_;
};

}  // namespace vedeve::fakes
