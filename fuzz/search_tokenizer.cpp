// The tokenizer.json reader and the encoder behind it: any file text loads or fails with an error
// text, and a loaded tokenizer encodes any text (here the input's own tail and a few fixed ones)
// or fails with an error text, never crashing.
#include "common.hpp"
#include "search/tokenizer.hpp"

using vedeve::search::Tokenizer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text_of(data, size);
    // A NUL byte, if any, separates the file from a text to encode.
    std::size_t cut = input.find('\0');
    auto tok = Tokenizer::from_json(input.substr(0, cut));
    if (!tok) {
        if (tok.error().empty()) fuzz::broken("a refused file has no error text");
        return 0;
    }
    std::string_view tail = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    for (std::string_view text : {tail, std::string_view("golden hour  photos \xe2\x96\x81 \xf0\x9f\x93\xb7"),
                                  std::string_view("")}) {
        for (bool special : {true, false}) {
            auto ids = tok->encode(text, special);
            if (!ids && ids.error().empty()) fuzz::broken("a failed encoding has no error text");
        }
    }
    return 0;
}
