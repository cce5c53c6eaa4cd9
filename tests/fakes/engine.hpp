// The part of a FakeService that both listeners share: the routes, the log, the control routes,
// the request-body sink and the pacing of faulty answers. Internal to the framework; every member
// of Engine is safe to call from the listeners' threads.
#pragma once

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "fakes/framework.hpp"
#include "util/sha256.hpp"

namespace vedeve::fakes::detail {

// One request in flight: its log slot, the reply chosen for it and the route's hook.
struct Exchange {
    std::size_t index = 0;
    Request request;
    Reply reply;
    Hook hook;
    std::optional<std::filesystem::path> body_dir;
    bool from_hook = false;
};

// Takes the request body: hashes it, keeps it in memory up to a limit or writes it to a file.
class BodySink {
public:
    explicit BodySink(const Exchange& ex);
    void add(const char* data, std::size_t len);
    std::uint64_t length() const { return length_; }
    // Fills the body fields of `r`.
    void close_into(Request& r, bool complete);

private:
    util::Sha256 sha_;
    std::uint64_t length_ = 0;
    std::string memory_;
    bool keep_in_memory_ = true;
    std::optional<std::filesystem::path> file_;
    std::ofstream out_;
};

class Engine {
public:
    explicit Engine(FakeService& owner) : owner_(owner) {}

    // Logs the head of a request and picks its reply.
    Exchange begin(Request head);
    // Records the received body in the log and in `ex`.
    void record_body(Exchange& ex, BodySink& sink, bool complete);
    // The answer to send: the scripted reply, or the hook's answer with the reply's faults.
    Reply answer(const Exchange& ex);
    void finish(const Exchange& ex, int status, std::uint64_t answer_bytes, bool closed_early);

    // Answers a control route ("/__fake/…"), or nothing when `path` is not one.
    std::optional<Reply> control(std::string_view method, std::string_view path, const std::string& body);

    // Sleeps `d`, or until the service stops (then false).
    bool pause(milliseconds d);
    // Waits until the service stops.
    void pause_forever();
    // Sleeps until `done` bytes since `start` are no faster than `rate` bytes per second.
    bool throttle(std::chrono::steady_clock::time_point start, std::uint64_t done, std::uint64_t rate);
    bool stopping() const;
    void stop();

    Result<void, std::string> load(Script script);
    std::optional<std::string> module_settings(std::string_view module) const;
    void push(std::string_view method, std::string_view path, Reply reply);
    void set_default(std::string_view method, std::string_view path, Reply reply);
    void set_hook(std::string_view method, std::string_view path, Hook hook);
    void set_body_dir(std::string_view method, std::string_view path, std::filesystem::path dir);
    void set_unrouted(Reply reply);
    void set_unrouted_hook(Hook hook);
    std::vector<Request> log() const;
    void clear_log();
    std::vector<Request> wait_log(std::size_t count, milliseconds limit) const;

private:
    Route& route(std::string_view method, std::string_view path);
    // The "/*" route that covers `path`, or routes_.end().
    std::map<std::string, Route>::iterator prefix_route(std::string_view method, std::string_view path);

    FakeService& owner_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::map<std::string, Route> routes_;
    std::map<std::string, std::string, std::less<>> settings_;
    std::optional<Reply> unrouted_;
    Hook unrouted_hook_;
    std::vector<Request> log_;
    std::size_t log_base_ = 0;  // index of log_[0]; clearing moves it on so slots stay unique
    bool stopping_ = false;
};

// How an answer body is paced under its faults. The listener writes at most next(sent) bytes at a
// time and calls after(sent) after each write; either says false when the connection must end.
class AnswerPacer {
public:
    AnswerPacer(Engine& engine, const Faults& faults, std::uint64_t total);
    // Bytes that may go in the next write (0 with false: drop now).
    std::size_t next(std::uint64_t sent, std::size_t want) const;
    bool dropping(std::uint64_t sent) const;
    // Applies slow write and a stall at this offset; false when the service stopped.
    bool after(std::uint64_t sent);

private:
    Engine& engine_;
    const Faults& faults_;
    std::uint64_t total_;
    std::chrono::steady_clock::time_point start_;
    bool stalled_ = false;
};

// Parses "METHOD target" fields into a Request head.
Request make_head(std::string method, std::string target, Headers headers);
// The reply's Content-Type, if it names one.
std::optional<std::string> content_type(const Reply& r);
// Size of the answer body (file size for a file body).
std::uint64_t body_size(const Reply& r);

}  // namespace vedeve::fakes::detail
