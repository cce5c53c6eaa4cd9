// The "llama" route module: the endpoints of the local model server as the program uses them.
// "GET /health" answers 503 ("Loading model") a scripted number of times, then 200; it needs no
// key. Every other route needs "Authorization: Bearer {key}" when the server was given a key (in
// LLAMA_API_KEY, read when the module is installed), as the real server does, and answers 401
// without it. "POST /v1/chat/completions" answers its scripted replies in turn, then its default.
// Each request it serves is also written to standard error as "request {method} {path}", so a
// test sees whether the server still writes its log.
// Settings (all optional): {"health_503": N, "chat": [reply…], "chat_default": reply,
// "requests": PATH}. A reply is {"status" (200), "body", "content" (in place of "body": a
// completion whose first choice's message holds this text), "delay_ms" (the request stays in
// flight that long before the answer), "chunked" (sent chunked; not for "chat_default")}. With
// "requests", each chat request is appended to PATH as it arrives, as one JSON line {"seq" (arrival
// order from 1), "body", "authorization", "content_type", "in_flight" (requests in flight then,
// itself included)}.
#pragma once

#include "fakes/framework.hpp"

namespace vedeve::fakes {

void install_llama(FakeService& service);

}  // namespace vedeve::fakes
