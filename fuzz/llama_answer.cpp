// The model server's answer reader over any bytes: it never fails on chunked input, a parsed body
// is valid UTF-8, and decoding a chunked body never yields more bytes than it was given.
#include "common.hpp"
#include "llama/http.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzz::text_of(data, size);
    if (vedeve::llama::dechunk(bytes).size() > bytes.size()) fuzz::broken("dechunking grew the body");
    auto answer = vedeve::llama::parse_answer(bytes);
    if (answer && vedeve::util::lossy_utf8(answer->body) != answer->body) fuzz::broken("a body is not valid UTF-8");
    return 0;
}
