// The "speedtest" route module: a loopback stand-in for the internet speed-test service.
// `GET /__down?bytes=N` answers N bytes; `POST /__up` takes its body and answers 200 with none.
// Pacing, statuses and delays come from the framework's reply queues (a queued reply with
// `use_hook` keeps the N-byte answer and adds its faults); the log has each request's user agent,
// body length and whether the answer was cut short.
#pragma once

#include "fakes/framework.hpp"

namespace vedeve::fakes {

void install_speedtest(FakeService& service);

// The answer of the download route to `request`, for tests that wrap the hook (to advance a test
// clock as requests arrive, say): N bytes for "bytes=N", 400 for a missing or bad count.
Reply speedtest_down(const Request& request);

}  // namespace vedeve::fakes
