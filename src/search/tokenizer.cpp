// Encoding one text: added tokens on the raw text, normalization of the pieces between them, added
// tokens on the normalized pieces, pre-tokenization, BPE per pre-token, then truncation, the
// post-processor's special tokens and padding. Every step mirrors the reference library's order and
// edge rules, so the ids match it for the same file.

#include <algorithm>
#include <queue>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/bytestream.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "search/tokenizer.hpp"
#include "search/tokenizer_tables.hpp"
#include "util/text.hpp"

// g++ 12 at -O3 reports the vectors' reallocation in the inlined split and merge loops as freeing a
// pointer with an offset (a known false positive of -Wfree-nonheap-object); the code frees only
// what the vectors allocated.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

namespace vedeve::search {

namespace {

// The unit handed from stage to stage in `encode`. A piece with an added token's id has empty text
// and passes later stages untouched; the others are cut further until BPE turns them into ids.
struct Piece {
    std::string text;
    bool at_origin = false;  // starts where the original text starts
    std::int64_t token = -1;  // an added token's id, or -1 for text still to tokenize
};

// The code point starting at byte `i` of valid UTF-8 text and its length.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    UChar32 c;
    auto at = static_cast<int32_t>(i);
    // U8_NEXT moves `at` past the code point, so the difference from `i` is its byte length: 3 for
    // "▁".
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
    return {static_cast<char32_t>(c), static_cast<std::size_t>(at) - i};
}

// The code point that ends at byte `end` (exclusive) and its start.
std::pair<char32_t, std::size_t> code_point_before(std::string_view s, std::size_t end) {
    UChar32 c;
    auto at = static_cast<int32_t>(end);
    // U8_PREV steps back before it reads, so `end` must be above 0. Both callers test for 0 first.
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, at, c);
    return {static_cast<char32_t>(c), static_cast<std::size_t>(at)};
}

void append_utf8(std::string& out, char32_t c) {
    // Four bytes hold the longest UTF-8 sequence. The append macro checks neither the room nor the
    // code point, so `c` must be a valid one.
    uint8_t buf[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
}

// A word character as regular expressions' Unicode \w sees it.
bool is_word(char32_t c) {
    auto cp = static_cast<UChar32>(c);
    // Alphabetic characters, marks, decimal digits, connector punctuation and the join controls
    // count. So "_" is part of a word and "-" ends one.
    return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) ||
           (U_GET_GC_MASK(cp) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0 ||
           u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL);
}

// Start of the run of white space that ends the text.
std::size_t trailing_space_start(std::string_view s) {
    // Walks back by whole code points. The result is the text's length when it doesn't end in
    // white space and 0 when it is all white space; "ab  " gives 2.
    std::size_t end = s.size();
    while (end > 0) {
        auto [c, start] = code_point_before(s, end);
        if (!util::is_white_space(c)) break;
        end = start;
    }
    return end;
}

// Length of the run of white space that starts the text.
std::size_t leading_space_length(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto [c, len] = code_point_at(s, i);
        if (!util::is_white_space(c)) break;
        i += len;
    }
    return i;
}

// Cuts the added tokens out of `s` (leftmost-longest), appending the tokens and the pieces between
// them to `out`; empty pieces are dropped.
void split_added(const TokenizerTables& t, const TokenTrie& trie, std::string_view s, bool at_origin,
                 std::vector<Piece>& out) {
    // Only a piece cut from offset 0 can inherit `at_origin`; an empty range adds nothing, which
    // drops the gaps between adjacent tokens.
    auto text_piece = [&](std::size_t from, std::size_t to) {
        if (from < to) out.push_back({std::string(s.substr(from, to - from)), at_origin && from == 0, -1});
    };
    if (trie.tokens.empty()) {
        text_piece(0, s.size());
        return;
    }
    std::size_t done = 0;  // end of the last piece given out
    std::size_t pos = 0;   // where the search for the next match resumes
    while (pos < s.size()) {
        std::size_t start = pos;
        std::size_t stop = 0;
        std::int32_t found = -1;
        for (; start < s.size() && found < 0; ++start) {
            // Skips bytes that begin no token without a lookup in the edge map.
            if (!trie.first_byte[static_cast<unsigned char>(s[start])]) continue;
            std::uint32_t node = 0;
            for (std::size_t i = start; i < s.size(); ++i) {
                // An edge's key is the node number shifted by one byte, plus the next byte: node 3
                // and "a" (0x61) give 0x361. `TokenTrie::insert` builds its keys the same way.
                auto it = trie.edges.find((std::uint64_t{node} << 8) | static_cast<unsigned char>(s[i]));
                if (it == trie.edges.end()) break;
                node = it->second;
                // The walk goes on after a hit, so a longer token replaces a shorter one with the
                // same start: with "<a" and "<a>" in the trie, the text "<a>" ends with `stop` at
                // 3.
                if (trie.terminal[node] >= 0) {
                    found = trie.terminal[node];
                    stop = i + 1;
                }
            }
            // Leaves before the loop's ++start, which would put `start` one byte past the match.
            if (found >= 0) break;
        }
        if (found < 0) break;
        // Two steps of indirection: the trie's terminal indexes `trie.tokens`, whose entry indexes
        // `t.added`.
        const AddedToken& token = t.added[trie.tokens[static_cast<std::size_t>(found)]];
        // Set before the word test, so the search moves on after a rejected match too. `done`
        // stays where it was, which leaves the rejected text in the next text piece.
        pos = stop;
        if (token.single_word) {
            // A neighbouring word character on either side rejects the match: "cat" is not taken
            // from "concat", because "n" comes before it. The ends of the text count as
            // boundaries.
            bool space_before = start == 0 || !is_word(code_point_before(s, start).first);
            bool space_after = stop == s.size() || !is_word(code_point_at(s, stop).first);
            if (!space_before || !space_after) continue;
        }
        // The token swallows the white space before it, but not past `done`, since those bytes
        // already belong to an earlier piece.
        if (token.lstrip) start = std::max(trailing_space_start(s.substr(0, start)), done);
        if (token.rstrip) stop += leading_space_length(s.substr(stop));
        text_piece(done, start);
        out.push_back({{}, false, token.id});
        done = stop;
    }
    // Gives out what follows the last token, or the whole text when nothing matched.
    text_piece(done, s.size());
}

// One pass from left to right that never searches the inserted content again: "aaa" with "aa"
// replaced by "b" gives "ba". The pattern must not be empty, because the search would then stay at
// the same place and never end.
std::string replace_all(std::string_view s, std::string_view pattern, std::string_view content) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = s.find(pattern); at != std::string_view::npos; at = s.find(pattern, from)) {
        out.append(s.substr(from, at - from));
        out.append(content);
        from = at + pattern.size();
    }
    out.append(s.substr(from));
    return out;
}

// Applies NFKC when `compatibility` is set and NFC otherwise. If ICU can't supply the normalizer
// or fails on the text, the input comes back unchanged and no error is reported.
std::string icu_normalize(const std::string& s, bool compatibility) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n =
        compatibility ? icu::Normalizer2::getNFKCInstance(status) : icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return s;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
    n->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
    return U_FAILURE(status) ? s : out;
}

// Lower-cases each code point on its own (no context rules such as a final sigma).
std::string lowercase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto [c, len] = code_point_at(s, i);
        i += len;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        } else if (c == 0x130) {
            // The one-to-one mapping of U+0130 would give a plain "i" and lose the dot, so the
            // two-character lower case is written out.
            out += "i\u0307";
        } else {
            // u_tolower maps one code point to one code point, though the UTF-8 length may change,
            // so `s.size()` is only a first guess for the reserve.
            append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
        }
    }
    return out;
}

// The (range, is delimiter) runs of `s` around each occurrence of `pattern`.
std::vector<std::pair<std::pair<std::size_t, std::size_t>, bool>> find_delimiters(std::string_view s,
                                                                                  std::string_view pattern) {
    // The runs cover `s` in order and without gaps. Two adjacent delimiters get no empty run
    // between them: "a,,b" at "," gives "a", ",", "," and "b". The pattern must not be empty here
    // either.
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, bool>> runs;
    std::size_t prev = 0;
    for (std::size_t at = s.find(pattern); at != std::string_view::npos; at = s.find(pattern, prev)) {
        if (prev != at) runs.push_back({{prev, at}, false});
        runs.push_back({{at, at + pattern.size()}, true});
        prev = at + pattern.size();
    }
    if (prev != s.size()) runs.push_back({{prev, s.size()}, false});
    return runs;
}

// Splits a piece around `pattern` with the given behaviour; empty results are dropped.
void split_piece(const Piece& piece, std::string_view pattern, SplitBehavior behavior, bool invert,
                 std::vector<Piece>& out) {
    auto runs = find_delimiters(piece.text, pattern);
    // Inverting makes the text between the delimiters the match, and the behaviours below then act
    // on that.
    if (invert)
        for (auto& r : runs) r.second = !r.second;
    // (range, remove)
    std::vector<std::pair<std::pair<std::size_t, std::size_t>, bool>> parts;
    bool previous_match = false;
    switch (behavior) {
        case SplitBehavior::Removed:
            // The delimiter flag serves as the remove flag, so the matches disappear in the last
            // loop.
            parts = runs;
            break;
        case SplitBehavior::Isolated:
            for (auto& r : runs) parts.push_back({r.first, false});
            break;
        case SplitBehavior::Contiguous:
        case SplitBehavior::MergedWithPrevious:
            for (auto& [range, is_match] : runs) {
                // Contiguous joins neighbours of the same kind, so "a,,b" gives "a", ",," and "b".
                // MergedWithPrevious joins a match to the text before it, but not to another
                // match, so the same text gives "a,", "," and "b".
                bool joins = behavior == SplitBehavior::Contiguous ? is_match == previous_match
                                                                   : is_match && !previous_match;
                if (joins && !parts.empty()) {
                    parts.back().first.second = range.second;
                } else {
                    parts.push_back({range, false});
                }
                previous_match = is_match;
            }
            break;
        case SplitBehavior::MergedWithNext:
            // Runs are visited from the back, so a match can join the part after it, which has
            // already been stored. "a,,b" gives "a", "," and ",b"; a match at the very end stays
            // on its own.
            for (auto r = runs.rbegin(); r != runs.rend(); ++r) {
                if (r->second && !previous_match && !parts.empty()) {
                    parts.back().first.first = r->first.first;
                } else {
                    parts.push_back({r->first, false});
                }
                previous_match = r->second;
            }
            // The parts were collected from back to front and have to return to text order.
            std::reverse(parts.begin(), parts.end());
            break;
    }
    for (auto& [range, remove] : parts) {
        if (remove || range.first == range.second) continue;
        out.push_back({piece.text.substr(range.first, range.second - range.first),
                       piece.at_origin && range.first == 0, -1});
    }
}

// With "▁" as pattern, prepend Always and splitting on, "Hello world" becomes "▁Hello▁world" and
// then the pieces "▁Hello" and "▁world".
void metaspace(const Piece& piece, const PreTokenizerStep& step, std::vector<Piece>& out) {
    Piece p{replace_all(piece.text, " ", step.pattern), piece.at_origin, -1};
    // Tested after the replacement, so a text that began with a space already has its mark and
    // doesn't get a second one.
    bool starts = p.text.starts_with(step.pattern);
    if ((step.prepend == PreTokenizerStep::Prepend::Always && !starts) ||
        (step.prepend == PreTokenizerStep::Prepend::First && !starts && p.at_origin))
        p.text.insert(0, step.pattern);
    if (step.split) {
        split_piece(p, step.pattern, SplitBehavior::MergedWithNext, false, out);
    } else if (!p.text.empty()) {
        out.push_back(std::move(p));
    }
}

// A node of a list linked by index inside one vector. Merging changes nodes in place and moves
// none, so positions stored in the queue stay valid.
struct Symbol {
    std::uint32_t id;
    std::int32_t prev;
    std::int32_t next;
    std::uint32_t len;  // bytes of the pre-token it covers; 0 once merged into its left neighbour
};

// A merge that was possible when queued. `merged` records its result, so that an outdated entry
// can be recognised when it is popped.
struct Candidate {
    std::uint32_t rank;
    std::uint32_t pos;
    std::uint32_t merged;
    bool operator<(const Candidate& o) const {  // the heap's top: lowest rank, then leftmost
        return rank != o.rank ? rank > o.rank : pos > o.pos;
    }
};

// Appends the ids of one pre-token to `ids`. It splits the word into characters, then applies the
// merge of lowest rank until none is left. With "a b" at rank 0 and "ab c" at rank 1, "abc" goes
// from three symbols to "ab", "c" and then "abc".
Result<void, std::string> bpe(const TokenizerTables& t, std::string_view word, std::vector<std::uint32_t>& ids) {
    if (word.empty()) return {};
    // Here a word that is itself in the vocabulary is taken whole, and its merges are not tried.
    if (t.ignore_merges) {
        if (auto it = t.vocab.find(word); it != t.vocab.end()) {
            ids.push_back(it->second);
            return {};
        }
    }
    std::vector<Symbol> symbols;
    symbols.reserve(word.size());
    auto add = [&](std::uint32_t id, std::uint32_t len) {
        auto n = static_cast<std::int32_t>(symbols.size());
        // The last symbol also gets a `next`, one past the end; this is set to -1 once the list is
        // complete.
        symbols.push_back({id, n - 1, n + 1, len});
    };
    std::optional<std::pair<std::uint32_t, std::uint32_t>> unk;  // pending unknown: id, bytes
    auto unk_id = [&]() -> Result<std::uint32_t, std::string> {
        // Looked up when a character needs it, so a file whose unknown token is missing from the
        // vocabulary loads and fails just for such texts.
        auto it = t.vocab.find(*t.unk_token);
        if (it == t.vocab.end())
            return Err("the unknown token \"" + util::lossy_utf8(*t.unk_token) + "\" is not in the vocabulary");
        return it->second;
    };
    for (std::size_t i = 0; i < word.size();) {
        auto len = code_point_at(word, i).second;
        std::string_view ch = word.substr(i, len);
        i += len;
        if (auto it = t.vocab.find(ch); it != t.vocab.end()) {
            // A known character ends the run of unknowns, which has to be written first to keep
            // the text's order.
            if (unk) add(unk->first, unk->second);
            unk.reset();
            add(it->second, static_cast<std::uint32_t>(len));
            continue;
        }
        // All bytes of the character need a byte token; if one is missing, the whole character is
        // treated as unknown. "é" (C3 A9) becomes two symbols of length 1.
        if (t.byte_fallback &&
            std::all_of(ch.begin(), ch.end(), [&](char b) { return t.byte_ids[static_cast<unsigned char>(b)] >= 0; })) {
            // A pending unknown stays pending across byte tokens, as in the reference library.
            for (char b : ch) add(static_cast<std::uint32_t>(t.byte_ids[static_cast<unsigned char>(b)]), 1);
            continue;
        }
        if (!t.unk_token) continue;  // no unknown token: the character is dropped
        // Fused unknowns share one symbol that grows by the character's bytes, so three unknown
        // characters in a row give one id.
        if (unk && t.fuse_unk) {
            unk->second += static_cast<std::uint32_t>(len);
            continue;
        }
        if (unk) add(unk->first, unk->second);
        auto id = unk_id();
        if (!id) return Err(id.error());
        unk = std::pair{*id, static_cast<std::uint32_t>(len)};
    }
    if (unk) add(unk->first, unk->second);
    // Every character may have been dropped, and `back()` needs at least one symbol.
    if (symbols.empty()) return {};
    symbols.back().next = -1;

    auto merge_of = [&](std::uint32_t left, std::uint32_t right) -> const Merge* {
        auto it = t.merges.find(merge_key(left, right));
        return it == t.merges.end() ? nullptr : &it->second;
    };
    std::priority_queue<Candidate> queue;
    for (std::size_t p = 0; p + 1 < symbols.size(); ++p)
        if (const Merge* m = merge_of(symbols[p].id, symbols[p + 1].id))
            queue.push({m->rank, static_cast<std::uint32_t>(p), m->merged});
    while (!queue.empty()) {
        Candidate top = queue.top();
        queue.pop();
        Symbol& s = symbols[top.pos];
        // The position was merged into its left neighbour, or now ends the list, since the entry
        // was queued.
        if (s.len == 0 || s.next < 0) continue;
        auto next_pos = static_cast<std::size_t>(s.next);
        Symbol right = symbols[next_pos];
        // An entry is stale when either side has changed since it was queued.
        const Merge* now = merge_of(s.id, right.id);
        if (!now || now->merged != top.merged) continue;
        // The left symbol takes over the merged id and the right one is marked dead by length 0,
        // so the survivors remain in text order.
        s.id = top.merged;
        s.len += right.len;
        s.next = right.next;
        symbols[next_pos].len = 0;
        if (right.next >= 0) symbols[static_cast<std::size_t>(right.next)].prev = static_cast<std::int32_t>(top.pos);
        // A merge changes just the pairs on its two sides, so those are the only ones to queue
        // again. Old entries for them stay in the queue and fail the check above.
        if (s.prev >= 0)
            if (const Merge* m = merge_of(symbols[static_cast<std::size_t>(s.prev)].id, s.id))
                queue.push({m->rank, static_cast<std::uint32_t>(s.prev), m->merged});
        if (s.next >= 0)
            if (const Merge* m = merge_of(s.id, symbols[static_cast<std::size_t>(s.next)].id))
                queue.push({m->rank, top.pos, m->merged});
    }
    for (const Symbol& s : symbols)
        if (s.len != 0) ids.push_back(s.id);
    return {};
}

}  // namespace

// Runs the steps in the file's order, each on the result of the one before. It also serves at load
// time, where added tokens are normalized the same way so that they match normalized text.
std::string TokenizerTables::normalize(std::string text, bool& at_origin) const {
    for (const NormalizerStep& n : normalizers) {
        switch (n.kind) {
            case NormalizerStep::Kind::Replace:
                // Deleting the start of the text means that what remains no longer begins at the
                // origin, which matters for a Metaspace step that prepends First.
                if (n.content.empty() && text.starts_with(n.pattern)) at_origin = false;
                text = replace_all(text, n.pattern, n.content);
                break;
            case NormalizerStep::Kind::Prepend:
                // An empty text stays empty and doesn't become a lone prefix.
                if (!text.empty()) text.insert(0, n.content);
                break;
            case NormalizerStep::Kind::Nfc:
                text = icu_normalize(text, false);
                break;
            case NormalizerStep::Kind::Nfkc:
                text = icu_normalize(text, true);
                break;
            case NormalizerStep::Kind::Lowercase:
                text = lowercase(text);
                break;
        }
    }
    return text;
}

// These members are defined here because the header only declares TokenizerTables, and destroying
// the owned tables needs the complete type.
Tokenizer::Tokenizer(std::unique_ptr<const TokenizerTables> tables) : t_(std::move(tables)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<std::vector<std::uint32_t>, std::string> Tokenizer::encode(std::string_view text,
                                                                  bool add_special_tokens) const {
    const TokenizerTables& t = *t_;
    // Replacing invalid sequences changes the text exactly when there are some. The code point
    // helpers rely on this check, as they don't handle malformed bytes.
    if (util::lossy_utf8(text) != text) return Err(std::string("the text is not valid UTF-8"));

    std::vector<Piece> raw;
    split_added(t, t.raw_trie, text, true, raw);
    std::vector<Piece> pieces;
    for (Piece& p : raw) {
        // Tokens found in the raw text skip normalization, so their spelling has to match exactly.
        if (p.token >= 0) {
            pieces.push_back(std::move(p));
            continue;
        }
        // Passed by reference, because a normalizer step may clear it.
        bool at_origin = p.at_origin;
        std::string normalized = t.normalize(std::move(p.text), at_origin);
        split_added(t, t.normalized_trie, normalized, at_origin, pieces);
    }
    for (const PreTokenizerStep& step : t.pre_tokenizers) {
        // A step sees all the pieces of the step before and builds a new list, so later steps can
        // split what earlier ones produced.
        std::vector<Piece> next;
        next.reserve(pieces.size());
        for (Piece& p : pieces) {
            if (p.token >= 0) {
                next.push_back(std::move(p));
            } else if (step.kind == PreTokenizerStep::Kind::Split) {
                split_piece(p, step.pattern, step.behavior, step.invert, next);
            } else {
                metaspace(p, step, next);
            }
        }
        pieces = std::move(next);
    }

    std::vector<std::uint32_t> ids;
    for (const Piece& p : pieces) {
        if (p.token >= 0) {
            ids.push_back(static_cast<std::uint32_t>(p.token));
        } else if (auto r = bpe(t, p.text, ids); !r) {
            return Err(r.error());
        }
    }

    std::size_t specials = 0;
    if (t.single_template)
        for (const auto& piece : *t.single_template) specials += piece.ids.size();
    if (t.truncation) {
        // Room is kept for the special tokens: a limit of 64 with 2 specials leaves 62. The
        // subtraction can't wrap, since loading refuses a limit below their count.
        std::size_t limit = t.truncation->max_length - (add_special_tokens ? specials : 0);
        if (limit == 0) {
            ids.clear();
        } else if (ids.size() > limit) {
            if (t.truncation->only_second) return Err(std::string("the truncation needs a second sequence"));
            if (t.truncation->from_left) {
                // Truncating from the left drops the first ids and keeps the last `limit`.
                ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(limit));
            } else {
                ids.resize(limit);
            }
        }
    }
    if (add_special_tokens && t.single_template) {
        std::vector<std::uint32_t> out;
        out.reserve(ids.size() + specials);
        // The text's ids go in at the sequence piece and the fixed ids at the others. This follows
        // truncation, so the special tokens themselves are not cut off.
        for (const auto& piece : *t.single_template) {
            const auto& part = piece.sequence ? ids : piece.ids;
            out.insert(out.end(), part.begin(), part.end());
        }
        ids = std::move(out);
    }
    if (t.padding) {
        // Without a fixed size, a single text is its own longest, so just the multiple can
        // lengthen it.
        std::size_t target = t.padding->fixed.value_or(ids.size());
        std::size_t m = t.padding->multiple_of;
        // Rounds up: a target of 10 with a multiple of 8 becomes 10 + 8 - 2 = 16.
        if (m > 0 && target % m != 0) target += m - target % m;
        // Padding never shortens; a text longer than the fixed size keeps all its ids.
        if (ids.size() < target) {
            auto at = t.padding->on_left ? ids.begin() : ids.end();
            ids.insert(at, target - ids.size(), t.padding->pad_id);
        }
    }
    return ids;
}

}  // namespace vedeve::search
