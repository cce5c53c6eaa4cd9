// LoopbackHost: the test-only host of the core on 127.0.0.1 (never part of vusk-vedeve). It
// serves the embedded interface with its policy, the IPC envelope on POST /__ipc/invoke, the
// event stream on GET /__ipc/events, local files on /__asset/<path> through the window's scope
// check, the page-globals script on /__globals.js, and the /__test/ routes that drive the
// recording doubles. Every route but /__session needs the session token; Host and Origin must
// name this server exactly. Its routes run on the HTTP server's own threads.
#pragma once

#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "platform/recording.hpp"
#include "testhost/event_stream.hpp"

namespace httplib {
class Server;
}

namespace vedeve::testhost {

class LoopbackHost {
public:
    LoopbackHost(app::AppHandle app, std::shared_ptr<EventStream> events, platform::RecordingServices doubles,
                 std::string token);
    ~LoopbackHost();
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;

    // Binds 127.0.0.1 on a free port; the port, or 0 on failure.
    int bind();
    // Serves until the process ends.
    void listen();

private:
    void install_routes();

    app::AppHandle app_;
    std::shared_ptr<EventStream> events_;
    platform::RecordingServices doubles_;
    std::string token_;
    app::Dispatcher dispatcher_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
};

}  // namespace vedeve::testhost
