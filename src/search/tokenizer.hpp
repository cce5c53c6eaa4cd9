// The search model's text tokenizer: reads a Hugging Face "tokenizer.json" file and turns a text into
// the model's token ids, as the `tokenizers` library does for the components that file format
// defines and the search model uses: added tokens; the normalizers Replace (string pattern),
// Prepend, NFC, NFKC, Lowercase and Sequence; the pre-tokenizers Split (string pattern), Metaspace
// and Sequence; the BPE model with unknown token, fused unknowns, byte fallback and ignored merges;
// the TemplateProcessing post-processor; truncation and padding. Any other component or option fails
// the load with an error that names it, so the tokenizer never silently produces other ids.
//
// The file is streamed through a SAX reader into flat tables (it is 32 MB for the search model; a
// document tree of it would cost several hundred MB). A loaded tokenizer is immutable: `encode` is
// safe to call from many threads at once and takes no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vedeve::search {

struct TokenizerTables;

class Tokenizer {
public:
    // Reads a tokenizer.json file. Every failure (unreadable file, invalid JSON or UTF-8, an
    // unsupported component, a merge outside the vocabulary) is an error text.
    static Result<Tokenizer, std::string> load(const std::filesystem::path& file);
    // The same from the file's text, for callers that already hold it.
    static Result<Tokenizer, std::string> from_json(std::string_view json);

    // The ids of one text; with `add_special_tokens`, the post-processor's special tokens around
    // them. Truncation and padding apply either way. Fails with an error text for text that is not
    // valid UTF-8 or that the file's settings can't encode (an unknown token missing from the
    // vocabulary, a truncation that needs a second sequence).
    Result<std::vector<std::uint32_t>, std::string> encode(std::string_view text,
                                                           bool add_special_tokens) const;

    Tokenizer(Tokenizer&&) noexcept;
    Tokenizer& operator=(Tokenizer&&) noexcept;
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;
    ~Tokenizer();

private:
    explicit Tokenizer(std::unique_ptr<const TokenizerTables> tables);
    std::unique_ptr<const TokenizerTables> t_;
};

}  // namespace vedeve::search
