// Reading tokenizer.json: a SAX handler streams the vocabulary and the merges straight into their
// tables and builds small JSON values only for the component settings and for one added token at
// a time; the components are then checked and turned into their flat form.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>
#include <memory>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "search/tokenizer.hpp"
#include "search/tokenizer_tables.hpp"
#include "util/text.hpp"

namespace vedeve::search {

using nlohmann::json;

namespace {

// Replaces invalid UTF-8, so a name from the file can't make the error text invalid.
std::string in_quotes(std::string_view s) { return "\"" + util::lossy_utf8(s) + "\""; }

// Builds a JSON value from SAX events, for the small parts of the file.
class DomBuilder {
public:
    // True once the outermost value is complete. `started_` tells that apart from a builder that
    // has received nothing yet.
    bool done() const { return stack_.empty() && started_; }
    // Moves the value out, so the builder must be replaced before it is used again.
    json take() { return std::move(root_); }
    // Stores a finished value: as the root when no container is open, at the end of an open array,
    // or under the last key of an open object. A repeated key in an object keeps the later value.
    void value(json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            started_ = true;
            return;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
        } else {
            top[key_] = std::move(v);
        }
    }
    // Stores the empty container first and then takes its address at its final place, so later
    // events fill it there and nothing is copied on closing.
    void open(json v) {
        value(std::move(v));
        json& top = stack_.empty() ? root_ : *stack_.back();
        json* child = &root_;
        // `key_` still holds the container's own key here, because no event from inside it has
        // arrived yet.
        if (!stack_.empty()) child = top.is_array() ? &top.back() : &top[key_];
        stack_.push_back(child);
    }
    void close() { stack_.pop_back(); }
    void key(std::string k) { key_ = std::move(k); }

private:
    json root_;
    // Points at the open containers inside `root_`, outermost first. The pointers stay valid
    // because just the innermost one grows, and a parent gets no new element while its child is
    // open.
    std::vector<json*> stack_;
    std::string key_;
    bool started_ = false;
};

// Where in the file the reader stands, which decides what the next event means. Vocab, Merges and
// MergePair go straight to the tables, Collect builds a small JSON value and Skip ignores its
// contents.
enum class Slot { Root, Top, Model, Vocab, Merges, MergePair, AddedTokens, Collect, Skip };

// One open container. `key` is the last key read in it, the one the next value belongs to; `seen`
// is filled for the top level and the model, where repeated keys are refused.
struct Frame {
    Slot slot;
    std::string key;
    std::set<std::string> seen;
};

// A stack of frames follows the nesting: a start event pushes one and the matching end event pops
// it, except that containers inside a skipped one are just counted. A handler that returns false
// stops the parse, with the reason in `error`.
class FileReader : public nlohmann::json_sax<json> {
public:
    explicit FileReader(TokenizerTables& t) : t_(t) {}

    // The first failure wins; later ones don't overwrite it.
    std::string error;
    std::map<std::string, json> sections;  // top-level components, by key
    std::map<std::string, json> model;     // the model's settings other than its tables
    std::vector<std::pair<std::string, std::string>> pending_merges;  // read before the vocabulary
    bool vocab_read = false;
    bool have_model = false;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool v) override { return scalar(v); }
    // The parser reports negative whole numbers here and the others as unsigned, so a negative
    // vocabulary id reaches `scalar` and is refused.
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override {
        // Vocabulary ids go directly into the table without a JSON value in between, which matters
        // for the number of entries. A token listed twice keeps its later id.
        if (top().slot == Slot::Vocab) {
            if (v > 0xFFFFFFFFull) return fail("the id of " + in_quotes(top().key) + " is too large");
            t_.vocab.insert_or_assign(top().key, static_cast<std::uint32_t>(v));
            return true;
        }
        return scalar(v);
    }
    bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
    bool binary(binary_t&) override { return fail("binary values are not JSON text"); }
    bool string(string_t& v) override {
        switch (top().slot) {
            case Slot::Merges: {
                // Splits at the first space: "th e" gives "th" and "e".
                auto space = v.find(' ');
                if (space == std::string::npos)
                    return fail("the merge " + in_quotes(v) + " is not two tokens separated by a space");
                return add_merge(v.substr(0, space), v.substr(space + 1));
            }
            case Slot::MergePair:
                // Refused on arrival, so `pair_` never holds more than two; a pair that is too
                // short is caught when its array ends.
                if (pair_.size() == 2) return fail("a merge has more than two tokens");
                pair_.push_back(std::move(v));
                return true;
            default:
                return scalar(std::move(v));
        }
    }

    bool start_object(std::size_t) override {
        // The reference is used before any push, because adding a frame may move the others.
        Frame& f = top();
        switch (f.slot) {
            case Slot::Root:
                frames_.push_back({Slot::Top, {}, {}});
                return true;
            case Slot::Top:
                if (f.key == "model") {
                    have_model = true;
                    frames_.push_back({Slot::Model, {}, {}});
                    return true;
                }
                // Covers the unread sections as well: `begin_collect` checks the skip flag before
                // it builds anything.
                return begin_collect_object();
            case Slot::Model:
                if (f.key == "merges") return fail("the merges are not a list");
                if (f.key == "vocab") {
                    if (vocab_read) return fail("the vocabulary appears twice");
                    frames_.push_back({Slot::Vocab, {}, {}});
                    return true;
                }
                return begin_collect_object();
            case Slot::AddedTokens:
                return begin_collect_object();
            case Slot::Collect:
                dom_.open(json::object());
                frames_.push_back({Slot::Collect, {}, {}});
                return true;
            case Slot::Skip:
                // Nested containers inside a skipped section raise a counter instead of adding
                // frames.
                ++skip_depth_;
                return true;
            case Slot::Vocab:
                return fail("the id of " + in_quotes(f.key) + " is not a whole number");
            case Slot::Merges:
            case Slot::MergePair:
                return fail("a merge is neither a text nor a pair of tokens");
        }
        return true;
    }
    bool key(string_t& k) override {
        Frame& f = top();
        if (f.slot == Slot::Collect) {
            dom_.key(k);
            return true;
        }
        if (f.slot == Slot::Skip) return true;
        // A second "vocab" or "merges" would mix with the tables already filled, so repeated
        // fields are refused at these two levels. Objects that are collected don't get this check.
        if ((f.slot == Slot::Top || f.slot == Slot::Model) && !f.seen.insert(k).second)
            return fail("duplicate field `" + util::lossy_utf8(k) + "`");
        if (f.slot == Slot::Top && !is_read_section(k)) {
            f.key = k;
            // The value hasn't started yet, so the decision is kept until its first event.
            // `scalar` clears the flag for a plain value and `begin_collect` for a container.
            begin_skip_next_ = true;
            return true;
        }
        f.key = std::move(k);
        return true;
    }
    bool end_object() override { return end_container(); }
    bool start_array(std::size_t) override {
        Frame& f = top();
        switch (f.slot) {
            case Slot::Root:
                return fail("the file is not a JSON object");
            case Slot::Top:
                if (f.key == "added_tokens") {
                    // The list gets a frame of its own, so its tokens are collected one at a time
                    // and no JSON array of the whole list is built on the way.
                    frames_.push_back({Slot::AddedTokens, {}, {}});
                    return true;
                }
                return begin_collect_array();
            case Slot::Model:
                if (f.key == "vocab") return fail("the vocabulary is not an object");
                if (f.key == "merges") {
                    frames_.push_back({Slot::Merges, {}, {}});
                    return true;
                }
                return begin_collect_array();
            case Slot::Merges:
                // Drops the two strings moved out by the previous pair, whose slots are still in
                // the vector.
                pair_.clear();
                frames_.push_back({Slot::MergePair, {}, {}});
                return true;
            case Slot::Collect:
                dom_.open(json::array());
                frames_.push_back({Slot::Collect, {}, {}});
                return true;
            case Slot::Skip:
                ++skip_depth_;
                return true;
            case Slot::Vocab:
                return fail("the id of " + in_quotes(f.key) + " is not a whole number");
            case Slot::MergePair:
                return fail("a merge's token is not a text");
            case Slot::AddedTokens:
                return fail("an added token is not an object");
        }
        return true;
    }
    bool end_array() override { return end_container(); }
    // The parser reports malformed JSON here. Returning false ends the parse, and the text is made
    // valid UTF-8 because it may quote bytes of the file.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (error.empty()) error = util::lossy_utf8(ex.what());
        return false;
    }

    // Turns merges kept as text into (left id, right id) → (rank, merged id).
    bool resolve_pending() {
        // `vocab_read` must be true by now, or `add_merge` would append to the list being walked.
        // The merges draw new ranks above those counted when they were first read: three pending
        // ones get 3, 4 and 5. Their order is unchanged, and BPE just compares ranks.
        for (auto& [l, r] : pending_merges)
            if (!add_merge(std::move(l), std::move(r))) return false;
        pending_merges.clear();
        return true;
    }

private:
    // Other top-level keys are skipped whole, whatever they hold. A component added to `finish`
    // must be listed here too, or it would look absent.
    static bool is_read_section(const std::string& k) {
        return k == "model" || k == "added_tokens" || k == "normalizer" || k == "pre_tokenizer" ||
               k == "post_processor" || k == "truncation" || k == "padding";
    }
    // The Root frame is never popped, so there is always a top. The reference ends with the next
    // push or pop.
    Frame& top() { return frames_.back(); }
    // Returns false so that handlers can report and stop in one statement.
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    // A merge's rank is its place in the file's list, and a lower rank is applied first. If the
    // vocabulary hasn't been read, the two texts are kept, because there are no ids to look up
    // yet.
    bool add_merge(std::string left, std::string right) {
        std::uint32_t rank = merge_count_++;
        if (!vocab_read) {
            pending_merges.emplace_back(std::move(left), std::move(right));
            return true;
        }
        auto id_of = [&](const std::string& token) -> std::optional<std::uint32_t> {
            auto it = t_.vocab.find(token);
            if (it == t_.vocab.end()) return std::nullopt;
            return it->second;
        };
        auto l = id_of(left);
        auto r = id_of(right);
        // The result of a merge is the token spelled by both halves joined, so "th" and "e" need
        // "the" in the vocabulary as well.
        auto m = id_of(left + right);
        if (!l || !r || !m) {
            // Names the first token that is missing: left, then right, then the joined one.
            const std::string& missing = !l ? left : !r ? right : left + right;
            return fail("the merge " + in_quotes(left + " " + right) + " uses " + in_quotes(missing) +
                        ", which is not in the vocabulary");
        }
        // A merge listed twice keeps its later rank, as the reference library does.
        t_.merges.insert_or_assign(merge_key(*l, *r), Merge{rank, *m});
        return true;
    }

    // A value at a place whose contents are read as a small JSON value (or skipped).
    bool scalar(json v) {
        Frame& f = top();
        switch (f.slot) {
            case Slot::Collect:
                dom_.value(std::move(v));
                return true;
            case Slot::Skip:
                return true;
            case Slot::Top:
                // The whole value of an unread section is this one scalar, so the flag is cleared
                // for the next key.
                if (begin_skip_next_) {
                    begin_skip_next_ = false;
                    return true;
                }
                if (f.key == "model") return fail("the model is not an object");
                // An explicit null is stored too, and the component readers treat it like a
                // missing section.
                sections[f.key] = std::move(v);
                return true;
            case Slot::Model:
                if (f.key == "vocab") return fail("the vocabulary is not an object");
                if (f.key == "merges") return fail("the merges are not a list");
                // Another model's tables have other shapes: name the model before they are met.
                if (f.key == "type" && v.is_string() && v.get<std::string>() != "BPE")
                    return fail("the tokenizer model " + v.get<std::string>() + " isn't supported");
                model[f.key] = std::move(v);
                return true;
            case Slot::Vocab:
                return fail("the id of " + in_quotes(f.key) + " is not a whole number");
            case Slot::Root:
                return fail("the file is not a JSON object");
            case Slot::Merges:
            case Slot::MergePair:
                return fail("a merge's token is not a text");
            case Slot::AddedTokens:
                return fail("an added token is not an object");
        }
        return true;
    }

    // Starts either a collected value or a skipped section. The flag can be set just at the top
    // level, where an unread key precedes the container.
    bool begin_collect(json container) {
        if (top().slot == Slot::Top && begin_skip_next_) {
            begin_skip_next_ = false;
            frames_.push_back({Slot::Skip, {}, {}});
            skip_depth_ = 1;
            return true;
        }
        // A new builder for each value, since the previous one was emptied by `take`.
        dom_ = DomBuilder();
        dom_.open(std::move(container));
        frames_.push_back({Slot::Collect, {}, {}});
        return true;
    }
    bool begin_collect_object() { return begin_collect(json::object()); }
    bool begin_collect_array() { return begin_collect(json::array()); }

    bool end_container() {
        // The frame is taken off first, so that `top()` below is the container around it.
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        switch (f.slot) {
            case Slot::Skip:
                // Still inside the skipped section, so its frame goes back. With two levels open,
                // the first end brings the count to 1 and the second removes the frame.
                if (--skip_depth_ > 0) frames_.push_back(std::move(f));
                return true;
            case Slot::Collect: {
                dom_.close();
                // An inner container of a collected value has ended; the value is handed over when
                // its outermost one closes.
                if (!dom_.done()) return true;
                Frame& owner = top();
                json v = dom_.take();
                // The owner's `key` still names the field this value was read for, as keys inside
                // the value went to the builder.
                if (owner.slot == Slot::Top) {
                    sections[owner.key] = std::move(v);
                } else if (owner.slot == Slot::Model) {
                    model[owner.key] = std::move(v);
                } else if (owner.slot == Slot::AddedTokens) {
                    added.push_back(std::move(v));
                }
                return true;
            }
            case Slot::Vocab:
                // Set before resolving, because `add_merge` goes by this flag to look up ids
                // instead of storing texts.
                vocab_read = true;
                return resolve_pending();
            case Slot::MergePair:
                // Catches arrays with no token or just one.
                if (pair_.size() != 2) return fail("a merge is not a pair of tokens");
                return add_merge(std::move(pair_[0]), std::move(pair_[1]));
            default:
                return true;
        }
    }

public:
    // The added tokens in file order, which decides both the ids of new ones and which of two
    // equal texts wins.
    std::vector<json> added;

private:
    // Borrowed: the tables must outlive the reader.
    TokenizerTables& t_;
    // Starts with the Root frame, which accepts an object and nothing else.
    std::vector<Frame> frames_{Frame{Slot::Root, {}, {}}};
    DomBuilder dom_;
    std::vector<std::string> pair_;
    // Counts every call of `add_merge`, including the ones that just store a merge for later.
    std::uint32_t merge_count_ = 0;
    int skip_depth_ = 0;
    bool begin_skip_next_ = false;
};

// --- Component settings -------------------------------------------------------------------------

struct Fields {
    // A reference, so the value must outlive this helper and the pointers that `get` returns.
    const json& j;
    std::string what;  // "the normalizer Replace"

    const json* get(const char* key) const {
        // `find` gives the end for a value that isn't an object as well, so such a value looks as
        // if it had no fields.
        auto it = j.find(key);
        return it == j.end() ? nullptr : &*it;
    }
    // For required fields: missing, null and any other kind of value give the same error.
    Result<std::string, std::string> text(const char* key) const {
        const json* v = get(key);
        if (!v || !v->is_string()) return Err(what + " has no text `" + key + "`");
        return v->get<std::string>();
    }
    // A text that may be left out (or null) for its default; any other kind of value is refused.
    Result<std::string, std::string> text_or(const char* key, const char* fallback) const {
        const json* v = get(key);
        if (!v || v->is_null()) return std::string(fallback);
        if (!v->is_string()) return Err(what + ": `" + key + "` is not a text");
        return v->get<std::string>();
    }
    // Missing and null both mean the default; a number or text is refused and not converted.
    Result<bool, std::string> flag(const char* key, bool fallback) const {
        const json* v = get(key);
        if (!v || v->is_null()) return fallback;
        if (!v->is_boolean()) return Err(what + ": `" + key + "` is not true or false");
        return v->get<bool>();
    }
    Result<std::size_t, std::string> count(const char* key) const {
        const json* v = get(key);
        // Negative numbers and fractions are refused, and so is 3.0, which JSON parsing keeps as a
        // floating-point number.
        if (!v || !v->is_number_unsigned()) return Err(what + ": `" + key + "` is not a whole number");
        return v->get<std::size_t>();
    }
    // A {"String": …} pattern; a regular expression is refused by name.
    Result<std::string, std::string> string_pattern() const {
        const json* p = get("pattern");
        if (!p || !p->is_object() || p->size() != 1) return Err(what + " has no pattern");
        if (p->contains("Regex")) return Err(what + " uses a regular expression pattern, which isn't supported");
        auto s = p->find("String");
        if (s == p->end() || !s->is_string()) return Err(what + " has no string pattern");
        // An empty pattern would keep the search loops of `encode` at one place forever.
        if (s->get_ref<const std::string&>().empty()) return Err(what + " has an empty pattern");
        return s->get<std::string>();
    }
};

// Returns an empty text when the type is missing or isn't a text, which callers report as having
// no type.
std::string type_of(const json& j) {
    auto it = j.find("type");
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A component that is null (none), a Sequence of its kind (flattened, in order) or one step, which
// `read_one` reads from its type and fields.
template <class Step, class ReadOne>
Result<void, std::string> read_steps(const json& j, const std::string& kind, const char* list_key,
                                     ReadOne read_one, std::vector<Step>& out) {
    // No component: `out` stays empty and the stage does nothing.
    if (j.is_null()) return {};
    if (!j.is_object()) return Err("the " + kind + " is not an object");
    std::string type = type_of(j);
    if (type.empty()) return Err("a " + kind + " has no type");
    // A single step and a Sequence of one come out the same, since both end in `out`.
    if (type != "Sequence") return read_one(type, Fields{j, "the " + kind + " " + type}, out);
    auto list = j.find(list_key);
    if (list == j.end() || !list->is_array()) return Err("the " + kind + " Sequence has no list");
    for (const json& item : *list) {
        // Must be checked here, because the recursive call would accept null as "no component".
        if (item.is_null()) return Err("the " + kind + " Sequence holds a null");
        // Recursion flattens nested Sequences: [A, [B, C]] yields A, B, C. Steps read before a
        // failure stay in `out`, but the load then fails as a whole.
        auto r = read_steps(item, kind, list_key, read_one, out);
        if (!r) return r;
    }
    return {};
}

// Appends one step for a supported type; any other type is refused by name.
Result<void, std::string> read_normalizer(const std::string& type, const Fields& f, std::vector<NormalizerStep>& out) {
    if (type == "Replace") {
        auto pattern = f.string_pattern();
        if (!pattern) return Err(pattern.error());
        // The content must be given but may be empty, which makes the step delete its pattern.
        auto content = f.text("content");
        if (!content) return Err(content.error());
        out.push_back({NormalizerStep::Kind::Replace, *pattern, *content});
        return {};
    }
    if (type == "Prepend") {
        auto prepend = f.text("prepend");
        if (!prepend) return Err(prepend.error());
        out.push_back({NormalizerStep::Kind::Prepend, {}, *prepend});
        return {};
    }
    // The comma expression appends the step and then yields an empty, successful result.
    if (type == "NFC") return out.push_back({NormalizerStep::Kind::Nfc, {}, {}}), Result<void, std::string>();
    if (type == "NFKC") return out.push_back({NormalizerStep::Kind::Nfkc, {}, {}}), Result<void, std::string>();
    if (type == "Lowercase")
        return out.push_back({NormalizerStep::Kind::Lowercase, {}, {}}), Result<void, std::string>();
    return Err("the normalizer " + type + " isn't supported");
}

Result<void, std::string> read_pre_tokenizer(const std::string& type, const Fields& f,
                                             std::vector<PreTokenizerStep>& out) {
    if (type == "Split") {
        PreTokenizerStep step{PreTokenizerStep::Kind::Split, {}};
        auto pattern = f.string_pattern();
        if (!pattern) return Err(pattern.error());
        step.pattern = *pattern;
        auto behavior = f.text("behavior");
        if (!behavior) return Err(behavior.error());
        // The texts must match exactly, including case; another spelling is reported as
        // unsupported.
        static const std::map<std::string, SplitBehavior> kBehaviors{
            {"Removed", SplitBehavior::Removed},
            {"Isolated", SplitBehavior::Isolated},
            {"MergedWithPrevious", SplitBehavior::MergedWithPrevious},
            {"MergedWithNext", SplitBehavior::MergedWithNext},
            {"Contiguous", SplitBehavior::Contiguous}};
        auto b = kBehaviors.find(*behavior);
        if (b == kBehaviors.end()) return Err("the split behaviour " + in_quotes(*behavior) + " isn't supported");
        step.behavior = b->second;
        auto invert = f.flag("invert", false);
        if (!invert) return Err(invert.error());
        step.invert = *invert;
        out.push_back(std::move(step));
        return {};
    }
    if (type == "Metaspace") {
        PreTokenizerStep step{PreTokenizerStep::Kind::Metaspace, {}};
        auto replacement = f.text("replacement");
        if (!replacement) return Err(replacement.error());
        auto decoded = util::lossy_utf8(*replacement);
        // The empty check has to come before the first byte is read below.
        if (replacement->empty() || decoded != *replacement)
            return Err(std::string("the pre-tokenizer Metaspace needs one replacement character"));
        // One code point: the first byte's length covers the whole text.
        unsigned char lead = static_cast<unsigned char>((*replacement)[0]);
        // Derives the length of a UTF-8 sequence from its first byte. "▁" starts with 0xE2, which
        // gives 3 and equals its size; "▁▁" also gives 3 but has 6 bytes, so it is refused.
        std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (len != replacement->size())
            return Err(std::string("the pre-tokenizer Metaspace needs one replacement character"));
        step.pattern = *replacement;
        // When present, the scheme decides and `add_prefix_space` is not looked at.
        if (const json* scheme = f.get("prepend_scheme"); scheme && !scheme->is_null()) {
            // A scheme that isn't a text becomes empty here and ends in the error below.
            std::string s = scheme->is_string() ? scheme->get<std::string>() : std::string();
            if (s == "always") {
                step.prepend = PreTokenizerStep::Prepend::Always;
            } else if (s == "first") {
                step.prepend = PreTokenizerStep::Prepend::First;
            } else if (s == "never") {
                step.prepend = PreTokenizerStep::Prepend::Never;
            } else {
                return Err("the Metaspace prepend scheme " + in_quotes(s) + " isn't supported");
            }
        } else {
            // Without a scheme the older-style flag is used; when it is missing as well, the mark
            // is always prepended.
            auto add_prefix = f.flag("add_prefix_space", true);
            if (!add_prefix) return Err(add_prefix.error());
            step.prepend = *add_prefix ? PreTokenizerStep::Prepend::Always : PreTokenizerStep::Prepend::Never;
        }
        auto split = f.flag("split", true);
        if (!split) return Err(split.error());
        step.split = *split;
        out.push_back(std::move(step));
        return {};
    }
    return Err("the pre-tokenizer " + type + " isn't supported");
}

// An empty optional means that there is no post-processor, and `encode` then adds no special
// tokens even when asked to.
Result<std::optional<std::vector<TemplatePiece>>, std::string> read_post_processor(const json& j) {
    if (j.is_null()) return std::optional<std::vector<TemplatePiece>>();
    if (!j.is_object()) return Err(std::string("the post-processor is not an object"));
    std::string type = type_of(j);
    if (type != "TemplateProcessing") {
        if (type.empty()) return Err(std::string("the post-processor has no type"));
        return Err("the post-processor " + type + " isn't supported");
    }
    // May be missing as long as the template names no special token; that is checked where one is
    // used.
    auto specials = j.find("special_tokens");
    // Just the template for one text is read, as `encode` takes a single text.
    auto single = j.find("single");
    if (single == j.end() || !single->is_array())
        return Err(std::string("the post-processor TemplateProcessing has no single template"));
    std::vector<TemplatePiece> pieces;
    for (const json& piece : *single) {
        // A piece is an object with one key, either "Sequence" or "SpecialToken".
        if (!piece.is_object() || piece.size() != 1)
            return Err(std::string("the post-processor TemplateProcessing has an unreadable piece"));
        if (auto seq = piece.find("Sequence"); seq != piece.end()) {
            // Compared as a JSON value: an id of another kind is refused, never converted.
            if (!seq->is_object() || !seq->contains("id") || (*seq)["id"] != "A")
                return Err(std::string("the single template of TemplateProcessing may hold only the sequence A"));
            pieces.push_back({true, {}});
            continue;
        }
        auto special = piece.find("SpecialToken");
        if (special == piece.end() || !special->is_object() || !special->contains("id") ||
            !(*special)["id"].is_string())
            return Err(std::string("the post-processor TemplateProcessing has an unreadable piece"));
        std::string name = (*special)["id"].get<std::string>();
        // The name must be known to exist before the lookup below, since indexing a constant JSON
        // object with a missing key is undefined.
        if (specials == j.end() || !specials->is_object() || !specials->contains(name))
            return Err("the post-processor TemplateProcessing is missing the special token " + in_quotes(name));
        const json& entry = (*specials)[name];
        auto ids = entry.find("ids");
        if (!entry.is_object() || ids == entry.end() || !ids->is_array())
            return Err("the special token " + in_quotes(name) + " has no ids");
        TemplatePiece p;
        // One special token may stand for several ids, and all of them count towards the
        // truncation limit.
        for (const json& id : *ids) {
            if (!id.is_number_unsigned() || id.get<std::uint64_t>() > 0xFFFFFFFFull)
                return Err("the special token " + in_quotes(name) + " has an id that is not a token id");
            p.ids.push_back(id.get<std::uint32_t>());
        }
        pieces.push_back(std::move(p));
    }
    return std::optional<std::vector<TemplatePiece>>(std::move(pieces));
}

// Needs `single_template` to be set already, because the limit is checked against its special
// tokens.
Result<void, std::string> read_truncation(const json& j, TokenizerTables& t) {
    if (j.is_null()) return {};
    if (!j.is_object()) return Err(std::string("the truncation is not an object"));
    Fields f{j, "the truncation"};
    Truncation tr;
    auto max = f.count("max_length");
    if (!max) return Err(max.error());
    tr.max_length = *max;
    std::size_t stride = 0;
    // The stride may be left out, but a null is refused. It is checked against the limit and not
    // stored.
    if (f.get("stride")) {
        auto s = f.count("stride");
        if (!s) return Err(s.error());
        stride = *s;
    }
    auto direction = f.text_or("direction", "Right");
    if (!direction) return Err(direction.error());
    if (*direction != "Right" && *direction != "Left")
        return Err("the truncation direction " + in_quotes(*direction) + " isn't supported");
    tr.from_left = *direction == "Left";
    auto strategy = f.text_or("strategy", "LongestFirst");
    if (!strategy) return Err(strategy.error());
    if (*strategy != "LongestFirst" && *strategy != "OnlyFirst" && *strategy != "OnlySecond")
        return Err("the truncation strategy " + in_quotes(*strategy) + " isn't supported");
    // LongestFirst and OnlyFirst act alike on a single text, so just OnlySecond has to be
    // remembered.
    tr.only_second = *strategy == "OnlySecond";
    // The limit leaves room for the special tokens; a limit below their count or a stride that
    // reaches past it has no meaning, so such a file is refused rather than guessed at.
    std::size_t specials = 0;
    if (t.single_template)
        for (const auto& p : *t.single_template) specials += p.ids.size();
    // `encode` relies on this when it subtracts the special tokens from the limit without a check
    // of its own.
    if (tr.max_length < specials)
        return Err(std::string("the truncation limit is smaller than the number of special tokens"));
    std::size_t effective = tr.max_length - specials;
    // With a limit of 64 and 2 special tokens, 62 remain, so a stride of 61 passes and 62 is
    // refused. When nothing remains, the stride is compared with the full limit alone.
    if ((effective > 0 && stride >= effective) || (tr.max_length > 0 && stride >= tr.max_length))
        return Err(std::string("the truncation stride is not smaller than its limit"));
    t.truncation = tr;
    return {};
}

Result<void, std::string> read_padding(const json& j, TokenizerTables& t) {
    if (j.is_null()) return {};
    if (!j.is_object()) return Err(std::string("the padding is not an object"));
    Fields f{j, "the padding"};
    Padding p;
    const json* strategy = f.get("strategy");
    // The strategy is either an object {"Fixed": n} or the text "BatchLongest". The second leaves
    // `fixed` unset, so `encode` starts from the text's own length.
    if (strategy && strategy->is_object() && strategy->contains("Fixed")) {
        const json& size = (*strategy)["Fixed"];
        if (!size.is_number_unsigned()) return Err(std::string("the padding size is not a whole number"));
        p.fixed = size.get<std::size_t>();
    } else if (!(strategy && strategy->is_string() && strategy->get<std::string>() == "BatchLongest")) {
        return Err(std::string("the padding strategy isn't supported"));
    }
    auto direction = f.text_or("direction", "Right");
    if (!direction) return Err(direction.error());
    if (*direction != "Right" && *direction != "Left")
        return Err("the padding direction " + in_quotes(*direction) + " isn't supported");
    p.on_left = *direction == "Left";
    // A multiple of 0 passes here, and `encode` takes it as no rounding.
    if (const json* m = f.get("pad_to_multiple_of"); m && !m->is_null()) {
        if (!m->is_number_unsigned()) return Err(std::string("the padding multiple is not a whole number"));
        p.multiple_of = m->get<std::size_t>();
    }
    // The id is required, with no default, and has to fit 32 bits.
    auto id = f.count("pad_id");
    if (!id) return Err(id.error());
    if (*id > 0xFFFFFFFFull) return Err(std::string("the padding id is not a token id"));
    p.pad_id = static_cast<std::uint32_t>(*id);
    t.padding = p;
    return {};
}

// Checks the model's settings other than its tables, which the reader has already filled. Options
// that would change the ids in a way BPE here doesn't follow are refused.
Result<void, std::string> read_model_settings(const std::map<std::string, json>& m, TokenizerTables& t) {
    auto field = [&](const char* key) -> const json* {
        auto it = m.find(key);
        return it == m.end() ? nullptr : &it->second;
    };
    // A missing type is accepted and read as BPE.
    if (const json* type = field("type")) {
        if (!type->is_string()) return Err(std::string("the model's type is not a text"));
        if (type->get<std::string>() != "BPE")
            return Err("the tokenizer model " + type->get<std::string>() + " isn't supported");
    }
    if (const json* d = field("dropout"); d && !d->is_null()) {
        // Zero and null both mean no dropout; any other value would make the ids random.
        if (!d->is_number() || d->get<double>() != 0.0) return Err(std::string("BPE dropout isn't supported"));
    }
    for (const char* affix : {"continuing_subword_prefix", "end_of_word_suffix"}) {
        const json* v = field(affix);
        // Null and the empty text both mean that no affix is used.
        if (v && !v->is_null() && !(v->is_string() && v->get_ref<const std::string&>().empty()))
            return Err("the BPE option " + std::string(affix) + " isn't supported");
    }
    auto flag = [&](const char* key, bool& out) -> Result<void, std::string> {
        const json* v = field(key);
        // Leaves `out` as it is, so a missing option keeps the default of the tables.
        if (!v || v->is_null()) return {};
        if (!v->is_boolean()) return Err("the BPE option " + std::string(key) + " is not true or false");
        out = v->get<bool>();
        return {};
    };
    for (auto [key, out] : {std::pair{"fuse_unk", &t.fuse_unk}, std::pair{"byte_fallback", &t.byte_fallback},
                            std::pair{"ignore_merges", &t.ignore_merges}}) {
        auto r = flag(key, *out);
        if (!r) return r;
    }
    if (const json* unk = field("unk_token"); unk && !unk->is_null()) {
        if (!unk->is_string()) return Err(std::string("the BPE unknown token is not a text"));
        t.unk_token = unk->get<std::string>();
    }
    return {};
}

// Gives the added tokens their ids and puts them into the two tries. It needs the vocabulary for
// the ids and the normalizers for the patterns, so both must be read before.
Result<void, std::string> read_added_tokens(const std::vector<json>& list, TokenizerTables& t) {
    std::unordered_map<std::string, std::uint32_t> added_ids;
    std::int64_t max_added = -1;
    for (const json& j : list) {
        Fields f{j, "an added token"};
        AddedToken a;
        auto content = f.text("content");
        if (!content) return Err(content.error());
        a.content = *content;
        // `normalized` defaults to true and the others to false, so a token with none of these
        // fields is matched in the normalized text.
        for (auto [key, out, fallback] :
             {std::tuple{"single_word", &a.single_word, false}, std::tuple{"lstrip", &a.lstrip, false},
              std::tuple{"rstrip", &a.rstrip, false}, std::tuple{"normalized", &a.normalized, true},
              std::tuple{"special", &a.special, false}}) {
            auto v = f.flag(key, fallback);
            if (!v) return Err(v.error());
            *out = *v;
        }
        // An empty text can't be matched, and the trie reads the first byte of what it is given.
        if (a.content.empty()) continue;
        bool same = false;
        // Drops exact repeats. A token with the same text but different flags is kept and shares
        // the id of the earlier one.
        for (const auto& other : t.added)
            same = same || (other.content == a.content && other.single_word == a.single_word &&
                            other.lstrip == a.lstrip && other.rstrip == a.rstrip &&
                            other.normalized == a.normalized && other.special == a.special);
        if (same) continue;
        // The token keeps the id it already has (as an added token, then in the vocabulary);
        // a new one comes after the vocabulary and the added tokens, as the reference library
        // numbers them.
        std::uint32_t id;
        if (auto it = added_ids.find(a.content); it != added_ids.end()) {
            id = it->second;
        } else if (auto v = t.vocab.find(a.content); v != t.vocab.end()) {
            id = v->second;
        } else {
            auto size = static_cast<std::int64_t>(t.vocab.size());
            // With 100 vocabulary entries the first new token gets 100 and the next 101. If the
            // added tokens so far all have vocabulary ids below 100, the new one still gets 100.
            // With an empty vocabulary they count up from 0, or from the highest added id.
            id = static_cast<std::uint32_t>(max_added < 0 ? size : (max_added >= size || size == 0) ? max_added + 1 : size);
        }
        added_ids[a.content] = id;
        // Ids taken from the vocabulary count too, so a high one pushes the ids of later new
        // tokens up.
        max_added = std::max<std::int64_t>(max_added, id);
        a.id = id;
        t.added.push_back(std::move(a));
    }
    // Special tokens come first in the matching order, as in the reference library (it only
    // matters for two tokens of equal text).
    std::stable_partition(t.added.begin(), t.added.end(), [](const AddedToken& a) { return a.special; });
    // The tries store positions in `t.added`, so this has to follow the reordering, and the list
    // must not change afterwards.
    for (std::uint32_t i = 0; i < t.added.size(); ++i) {
        const AddedToken& a = t.added[i];
        // Decides in which pass of `encode` the token is found: before normalization or after it.
        if (!a.normalized) {
            t.raw_trie.insert(a.content, i);
        } else {
            bool at_origin = true;
            // The text passes through the same steps, so under Lowercase the token "[CLS]" is
            // stored as "[cls]" and matches there. The origin flag has no use here.
            std::string pattern = t.normalize(a.content, at_origin);
            // Normalization can delete the whole text; such a token keeps its id but is never
            // matched.
            if (!pattern.empty()) t.normalized_trie.insert(pattern, i);
        }
    }
    return {};
}

// Turns what the reader gathered into finished tables. The order matters: the post-processor comes
// before the truncation, which counts its special tokens, and the normalizers come before the
// added tokens. `make` comes from a member function, because the constructor of Tokenizer is
// private.
Result<Tokenizer, std::string> finish(FileReader& reader, std::unique_ptr<TokenizerTables> t,
                                      auto make) {
    if (!reader.have_model) return Err(std::string("the file has no model"));
    // Also makes sure that no merges are left waiting, as they are resolved when the vocabulary
    // ends.
    if (!reader.vocab_read) return Err(std::string("the model has no vocabulary"));
    auto model = read_model_settings(reader.model, *t);
    if (!model) return Err(model.error());
    for (int b = 0; b < 256; ++b) {
        char name[8];
        // Byte tokens are spelled with two upper-case hex digits, so byte 10 is "<0x0A>". The name
        // takes 6 characters and its terminator.
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        auto it = t->vocab.find(std::string_view(name));
        // -1 marks a byte without a token, and characters containing it don't use the byte
        // fallback.
        t->byte_ids[static_cast<std::size_t>(b)] = it == t->vocab.end() ? -1 : std::int64_t{it->second};
    }
    auto section = [&](const char* key) -> const json& {
        // Static, so the reference returned for a missing section stays valid after the call.
        static const json kNull;
        auto it = reader.sections.find(key);
        return it == reader.sections.end() ? kNull : it->second;
    };
    if (auto r = read_steps(section("normalizer"), "normalizer", "normalizers", read_normalizer, t->normalizers); !r)
        return Err(r.error());
    if (auto r = read_steps(section("pre_tokenizer"), "pre-tokenizer", "pretokenizers", read_pre_tokenizer,
                            t->pre_tokenizers);
        !r)
        return Err(r.error());
    auto post = read_post_processor(section("post_processor"));
    if (!post) return Err(post.error());
    t->single_template = std::move(*post);
    if (auto r = read_truncation(section("truncation"), *t); !r) return Err(r.error());
    if (auto r = read_padding(section("padding"), *t); !r) return Err(r.error());
    // A list is streamed into `reader.added`, so an entry under this key means that the file held
    // something else; null is accepted as none.
    if (auto it = reader.sections.find("added_tokens"); it != reader.sections.end() && !it->second.is_null())
        return Err(std::string("the added tokens are not a list"));
    if (auto r = read_added_tokens(reader.added, *t); !r) return Err(r.error());
    return make(std::move(t));
}

}  // namespace

// Adds one pattern, byte by byte from the root, node 0. Shared beginnings share nodes. The pattern
// must not be empty.
void TokenTrie::insert(std::string_view pattern, std::uint32_t token) {
    std::uint32_t node = 0;
    for (unsigned char c : pattern) {
        std::uint64_t key = (std::uint64_t{node} << 8) | c;
        auto it = edges.find(key);
        if (it == edges.end()) {
            // `terminal` has one entry per node, so its size is the number of the next node, and
            // -1 marks a node where no token ends.
            auto child = static_cast<std::uint32_t>(terminal.size());
            terminal.push_back(-1);
            it = edges.emplace(key, child).first;
        }
        node = it->second;
    }
    // Lets `split_added` pass over most positions without walking the trie.
    first_byte[static_cast<unsigned char>(pattern[0])] = true;
    // Of two tokens with the same text, the first one listed wins.
    if (terminal[node] < 0) {
        // Stores the position in `tokens`, not the token's own index, which is kept there.
        terminal[node] = static_cast<std::int32_t>(tokens.size());
        tokens.push_back(token);
    }
}

Result<Tokenizer, std::string> Tokenizer::load(const std::filesystem::path& file) {
    // Declared before the stream, so it is destroyed after it; the stream uses this memory until
    // then.
    std::vector<char> buffer(1 << 20);
    std::ifstream in;
    // Set before the file is opened, because a buffer given to an open stream may be ignored.
    in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    in.open(file, std::ios::binary);
    if (!in) return Err("couldn't open " + in_quotes(file.string()) + ": " + std::strerror(errno));
    auto t = std::make_unique<TokenizerTables>();
    FileReader reader(*t);
    // Strict parsing: anything but white space after the JSON document is an error.
    bool ok = json::sax_parse(in, &reader, json::input_format_t::json, true);
    // Checked before the parse result, because a failed read looks like a file that ends early and
    // would be reported as invalid JSON.
    if (in.bad()) return Err("couldn't read " + in_quotes(file.string()));
    if (!ok) return Err(reader.error.empty() ? std::string("the file is not valid JSON") : reader.error);
    // Moving the pointer doesn't move the tables, so the reader's reference to them stays valid
    // inside `finish`.
    return finish(reader, std::move(t), [](std::unique_ptr<TokenizerTables> tables) {
        return Tokenizer(std::move(tables));
    });
}

// Parses the view in place, so the text just has to last for this call; the tokenizer keeps its
// own copies.
Result<Tokenizer, std::string> Tokenizer::from_json(std::string_view text) {
    auto t = std::make_unique<TokenizerTables>();
    FileReader reader(*t);
    bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
    if (!ok) return Err(reader.error.empty() ? std::string("the file is not valid JSON") : reader.error);
    return finish(reader, std::move(t), [](std::unique_ptr<TokenizerTables> tables) {
        return Tokenizer(std::move(tables));
    });
}

}  // namespace vedeve::search
