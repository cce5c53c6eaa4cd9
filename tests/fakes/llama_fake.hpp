// The "llama" route module: the endpoints of the local model server as the program uses them.
// "GET /health" answers 503 ("Loading model") a scripted number of times, then 200; it needs no
// key. Every other route needs "Authorization: Bearer {key}" when the server was given a key (in
// LLAMA_API_KEY, read when the module is installed), as the real server does, and answers 401
// without it. "POST /v1/chat/completions" answers its scripted replies in turn, then its default.
// Each request it serves is also written to standard error as "request {method} {path}", so a
// test sees whether the server still writes its log.
// Settings (all optional): {"health_503": N, "chat": [{"status", "body"}…],
// "chat_default": {"status", "body"}}.
#pragma once

#include "fakes/framework.hpp"

namespace vedeve::fakes {

void install_llama(FakeService& service);

}  // namespace vedeve::fakes
