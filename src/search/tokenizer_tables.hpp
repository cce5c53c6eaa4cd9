// The flat tables a loaded tokenizer consists of (internal to the tokenizer: the loader fills them,
// `Tokenizer::encode` only reads them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vedeve::search {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using Vocabulary = std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>>;

struct Merge {
    std::uint32_t rank;
    std::uint32_t merged;
};
inline std::uint64_t merge_key(std::uint32_t left, std::uint32_t right) {
    return (std::uint64_t{left} << 32) | right;
}

struct NormalizerStep {
    enum class Kind { Replace, Prepend, Nfc, Nfkc, Lowercase };
    Kind kind;
    std::string pattern;  // Replace: the literal text replaced
    std::string content;  // Replace: its replacement; Prepend: the text put in front
};

enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

struct PreTokenizerStep {
    enum class Kind { Split, Metaspace };
    enum class Prepend { Always, First, Never };
    Kind kind;
    std::string pattern;  // Split: the literal delimiter; Metaspace: the replacement character
    SplitBehavior behavior = SplitBehavior::Removed;
    bool invert = false;
    Prepend prepend = Prepend::Always;
    bool split = true;
};

struct AddedToken {
    std::string content;
    std::uint32_t id = 0;
    bool single_word = false;
    bool lstrip = false;
    bool rstrip = false;
    bool normalized = true;
    bool special = false;
};

// Byte trie over the added tokens' texts, for leftmost-longest matching.
struct TokenTrie {
    std::unordered_map<std::uint64_t, std::uint32_t> edges;  // (node << 8 | byte) → child node
    std::vector<std::int32_t> terminal{-1};                  // node → index into `tokens`, or -1
    std::array<bool, 256> first_byte{};
    std::vector<std::uint32_t> tokens;  // indexes into TokenizerTables::added
    void insert(std::string_view pattern, std::uint32_t token);
};

struct Truncation {
    std::size_t max_length = 0;
    bool from_left = false;
    bool only_second = false;  // the OnlySecond strategy, which a single text can't satisfy
};

struct Padding {
    std::optional<std::size_t> fixed;  // none: the longest of the batch, that is the text itself
    bool on_left = false;
    std::size_t multiple_of = 0;
    std::uint32_t pad_id = 0;
};

struct TemplatePiece {
    bool sequence = false;           // the text's own ids
    std::vector<std::uint32_t> ids;  // a special token's ids
};

struct TokenizerTables {
    Vocabulary vocab;
    std::unordered_map<std::uint64_t, Merge> merges;
    std::optional<std::string> unk_token;
    bool fuse_unk = false;
    bool byte_fallback = false;
    bool ignore_merges = false;
    std::array<std::int64_t, 256> byte_ids{};  // id of "<0xNN>", or -1

    std::vector<AddedToken> added;
    TokenTrie raw_trie;         // tokens matched on the text as given
    TokenTrie normalized_trie;  // tokens matched on the normalized pieces

    std::vector<NormalizerStep> normalizers;
    std::vector<PreTokenizerStep> pre_tokenizers;
    std::optional<std::vector<TemplatePiece>> single_template;
    std::optional<Truncation> truncation;
    std::optional<Padding> padding;

    // Applies the normalizers; `at_origin` tells whether the text still starts at the start of
    // the original text (a removal at its front moves it on).
    std::string normalize(std::string text, bool& at_origin) const;
};

}  // namespace vedeve::search
