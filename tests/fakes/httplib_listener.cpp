/*
 * Serves the engine's scripted answers through a cpp-httplib server that listens on its own
 * thread. A control request goes straight to the engine. Any other request becomes an exchange
 * that must run in order: begin, read the body, record it, get the answer, finish. An answer body
 * is sent after serve() has returned, so its reply, file and pacer live in a shared Sending
 * object, and the exchange is finished from the release callback. The engine is held by reference
 * and must outlive the front.
 */
#include <httplib.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <strings.h>
#include <thread>

#include "fakes/listeners.hpp"

namespace vedeve::fakes::detail {

namespace {

// Fields cpp-httplib adds to the request headers itself; they were never sent.
bool added_by_httplib(const std::string& name) {
    static const std::set<std::string> names = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
    return names.count(name) > 0;
}

class HttplibFront : public Front {
public:
    // Handlers are registered and the port is bound before the thread starts, so a failure throws
    // from here with no thread to join. The handlers capture `this`, so the object must stay at
    // its address.
    HttplibFront(Engine& engine, bool tls, int port) : engine_(engine) {
        if (tls) {
            const TlsMaterial& m = tls_material();
            server_ = std::make_unique<httplib::SSLServer>(m.cert, m.key);
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        if (!server_->is_valid()) throw std::runtime_error("fake service: cannot set up the listener");
        // A connection keeps its worker busy through stalls and slow transfers. With a small pool,
        // a few stalled requests would leave the others unanswered.
        server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
        server_->set_keep_alive_max_count(1000);
        // An idle kept-alive connection gives its worker back after one second.
        server_->set_keep_alive_timeout(1);
        server_->set_tcp_nodelay(true);  // answers go out at once, not after a delayed ACK
        // GET and OPTIONS handlers get a body that is already in req.body, hence the null reader.
        // The other methods pull theirs through a reader, so the read faults act while the body is
        // still arriving.
        auto plain = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res, nullptr); };
        auto reading = [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) { serve(req, res, &reader); };
        // The scripted answer goes out as it stands: cpp-httplib would otherwise cut the body of a
        // 200 or 206 answer to the request's "Range" itself, which no scripted source does.
        server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
            const_cast<httplib::Request&>(req).ranges.clear();  // the request object itself is not const
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // One pattern matches every path, which leaves routing to the engine. cpp-httplib also
        // sends HEAD requests to the GET handlers.
        server_->Get(".*", plain);
        server_->Options(".*", plain);
        server_->Post(".*", reading);
        server_->Put(".*", reading);
        server_->Patch(".*", reading);
        server_->Delete(".*", reading);
        // A fixed port that cannot be bound becomes -1, the same value bind_to_any_port gives on
        // failure, so one check covers both.
        if (port > 0) port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
        else port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("fake service: cannot bind 127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() before the listen loop runs would be lost and leave the loop running for good.
        for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(milliseconds(1));
    }

    ~HttplibFront() override { stop(); }

    int port() const override { return port_; }

    void stop() override {
        // After the first join the thread is no longer joinable, so the destructor can call this
        // again after an explicit stop.
        if (!thread_.joinable()) return;
        server_->stop();
        thread_.join();
    }

private:
    void serve(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        // Without a '?', find gives npos and substr keeps the whole target. "/__fake/log?x=1"
        // becomes "/__fake/log".
        std::string path = req.target.substr(0, req.target.find('?'));
        if (path.rfind("/__fake/", 0) == 0) {
            std::string body = req.body;
            // The comma expression appends the piece and returns true, which asks for the next
            // one.
            if (reader) (*reader)([&](const char* d, std::size_t n) { return body.append(d, n), true; });
            answer_control(*engine_.control(req.method, path, body), res);
            return;
        }
        Headers headers;
        for (const auto& [k, v] : req.headers)
            if (!added_by_httplib(k)) headers.emplace_back(k, v);
        // The reply is chosen before the body is read, because its faults decide how the body is
        // read.
        Exchange ex = engine_.begin(make_head(req.method, req.target, std::move(headers)));
        // This refers into `ex`, so it must not be used once `ex` has been moved into the release
        // callback.
        const Faults& f = ex.reply.faults;
        // With stall_after set, the stall belongs to the answer and is left to the pacer. A stall
        // without end takes precedence over a timed one.
        if ((f.stall || f.stall_forever) && !f.stall_after) {
            if (f.stall_forever) engine_.pause_forever();
            else engine_.pause(*f.stall);
        }
        BodySink sink(ex);
        bool complete = true;
        // Taken after the stall, so the stalled time does not count towards the read rate.
        auto start = std::chrono::steady_clock::now();
        auto take = [&](const char* d, std::size_t n) {
            // With prefix_only 10, 8 bytes held and a piece of 5, two bytes are kept and reading
            // ends as incomplete. A body of exactly 10 bytes never gets here and stays complete.
            if (f.prefix_only && sink.length() + n > *f.prefix_only) {
                sink.add(d, static_cast<std::size_t>(*f.prefix_only - sink.length()));
                complete = false;
                return false;
            }
            sink.add(d, n);
            return !f.slow_read || engine_.throttle(start, sink.length(), *f.slow_read);
        };
        if (reader) {
            bool read = (*reader)(take);
            complete = complete && read;
        } else {
            // A body already in memory goes through the same function in 64 KiB pieces, so the
            // same faults apply: 150000 bytes arrive as 65536, 65536 and 18928.
            for (std::size_t at = 0; at < req.body.size(); at += 64 * 1024)
                if (!take(req.body.data() + at, std::min<std::size_t>(64 * 1024, req.body.size() - at))) break;
        }
        // Must come before answer(), since a hook may read the body from the request.
        engine_.record_body(ex, sink, complete);
        Reply r = engine_.answer(ex);
        if (r.delay.count() > 0) engine_.pause(r.delay);
        res.status = r.status;
        // cpp-httplib writes these two fields itself from the type and size given below; copying
        // them would send them twice.
        for (const auto& [k, v] : r.headers)
            if (strcasecmp(k.c_str(), "Content-Type") != 0 && strcasecmp(k.c_str(), "Content-Length") != 0)
                res.set_header(k, v);
        // The unread rest of the body would otherwise be taken for the next request on this
        // connection.
        if (r.faults.prefix_only) res.set_header("Connection", "close");
        std::uint64_t total = body_size(r);
        // No content provider is set here, so no release callback will run and the exchange has to
        // be finished now.
        if (total == 0 || req.method == "HEAD") {
            if (auto ct = content_type(r)) res.set_header("Content-Type", *ct);
            engine_.finish(ex, r.status, 0, false);
            return;
        }
        auto state = std::make_shared<Sending>(engine_, std::move(r), total);
        // With 1000 bytes in total and a drop after 300, `sent` ends at 300 and the log shows
        // closed_early.
        auto released = [this, ex = std::move(ex), state](bool success) {
            engine_.finish(ex, state->reply.status, state->sent, !success || state->sent < state->total);
        };
        const std::string type = content_type(state->reply).value_or("application/octet-stream");
        if (state->reply.faults.unsized) {
            res.set_chunked_content_provider(
                type,
                [state](std::size_t offset, httplib::DataSink& sink) {
                    // A chunked answer has no announced length, so the provider is called until it
                    // reports done.
                    if (offset >= state->total) {
                        sink.done();
                        return true;
                    }
                    return state->provide(offset, static_cast<std::size_t>(state->total - offset), sink);
                },
                std::move(released));
        } else {
            res.set_content_provider(
                static_cast<std::size_t>(total), type,
                [state](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return state->provide(offset, length, sink);
                },
                std::move(released));
        }
    }

    // The answer body of one reply, paced under its faults.
    struct Sending {
        // The pacer is built from the member `reply`, as `r` has been moved from by then. `reply`
        // must stay declared before `pacer`.
        Sending(Engine& engine, Reply r, std::uint64_t size)
            : reply(std::move(r)), total(size), pacer(engine, reply.faults, size) {
            if (reply.body_file) file.open(*reply.body_file, std::ios::binary);
        }
        // Sends at most one piece of 64 KiB; cpp-httplib calls again with a higher offset until
        // the body is complete. Returning false ends the transfer.
        bool provide(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t n = pacer.next(offset, std::min<std::size_t>(length, 64 * 1024));
            if (n == 0) return false;
            const char* data;
            if (reply.body_file) {
                chunk.resize(n);
                // Each call seeks to its own offset. If the file turns out shorter than the size
                // measured earlier, the read fails and the answer ends early.
                file.seekg(static_cast<std::streamoff>(offset));
                if (!file.read(chunk.data(), static_cast<std::streamsize>(n))) return false;
                data = chunk.data();
            } else {
                data = reply.body.data() + offset;
            }
            if (!sink.write(data, n)) return false;
            // Counted before the drop check, so the log includes the last piece written.
            sent = offset + n;
            if (pacer.dropping(sent)) return false;
            return pacer.after(sent);
        }
        Reply reply;
        std::uint64_t total;
        std::uint64_t sent = 0;
        AnswerPacer pacer;
        std::ifstream file;
        std::string chunk;
    };

    static void answer_control(const Reply& r, httplib::Response& res) {
        // Headers, delay and faults of a control reply are not applied.
        res.status = r.status;
        res.set_content(r.body, content_type(r).value_or("text/plain"));
    }

    Engine& engine_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<Front> start_httplib(Engine& engine, bool tls, int port) {
    return std::make_unique<HttplibFront>(engine, tls, port);
}

}  // namespace vedeve::fakes::detail
