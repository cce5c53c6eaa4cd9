/*
 * Compares Tokenizer with a reference library and checks which tokenizer files it refuses.
 * Generated files and a list of texts go to run_oracle, which has a node script encode them and
 * reads its answer back; expect_oracle_ids then encodes the same texts with Tokenizer and compares
 * the results as lines. Both sides write an error as a line starting with "! ", so ids and errors
 * go through one comparison. The remaining tests use known ids, known messages or a second
 * Tokenizer run instead, and need no node module.
 */
#include "search/tokenizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/media.hpp"
#include "support/testkit.hpp"
#include "util/text.hpp"

namespace vedeve::search {
namespace {

namespace fs = std::filesystem;

// Most entries aim at a border case: runs of blanks, the U+2581 mark as plain input, the same
// accent as one character (U+00E9) and as two (e and U+0301), bracketed tokens with and without
// blanks around them, and characters that normalization may change. Results are matched to texts
// by position, so entries can be added anywhere.
const std::vector<std::string> kTexts = {
    "",
    "photos",
    "golden hour wedding photos on the beach",
    "  two leading blanks",
    "trailing blanks   ",
    "repeated    blanks  inside",
    " ",
    "a\u2581literal\u2581mark and \u2581 alone",
    "caf\u00e9 \u00e9",
    "cafe\u0301 (combining)",
    "\u0301 lone combining mark",
    "camera \U0001F4F7 emoji",
    "\u65e5\u672c\u306e\u5199\u771f CJK",
    "RAW photos",
    "abcRAWdef",
    "golden hour",
    "the golden hourglass",
    "goldenhour",
    "x[img]y",
    "a   [img]   b",
    "<bos>hello<eos>",
    "<start_of_image> photo",
    "<sep> alone and a<sep>b and <sep>",
    "ok fine, okay",
    "tab\tand\nnew line\n\nend",
    "\u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2 \u0130stanbul STRASSE",
    "\ufb01ne \u2460 \uff26\uff55\uff4c\uff4c",
    "-dash start, and, commas",
    "<unk><pad>",
    "task: search result | query: golden hour",
    "the  herd  there",
};

// A long input cut to a fixed number of bytes. One round of the phrase is 52 bytes, so 39 rounds
// make 2028. The cut at 2000 falls 24 bytes into the last round, after "golden hour wedding phot",
// among plain ASCII letters. If the phrase changes, check that the cut doesn't split a character:
// the text would no longer be valid UTF-8, and both the JSON writer and encode refuse that.
std::string long_text() {
    std::string s;
    while (s.size() < 2000) s += "golden hour wedding photos on the beach, caf\u00e9 \U0001F4F7 ";
    return s.substr(0, 2000);
}

std::vector<std::string> table_texts() {
    auto texts = kTexts;
    texts.push_back(long_text());
    return texts;
}

// Random strings over a mixed alphabet, with whole added tokens among the pieces.
std::vector<std::string> random_texts(std::size_t count) {
    // The single blank is listed three times to make it three times as likely as another piece,
    // which gives more word borders and runs of blanks. Each piece is complete UTF-8, so any
    // joined string is valid too.
    static const std::vector<std::string> kPieces = {
        "a", "e", "o", "t", "h", "r", "s", "n", "P", "W", "Z", "0", "7", " ", " ", " ", "  ", "\u2581", ",", ".",
        "-", "|", ":", "\t", "\n", "\u00e9", "e\u0301", "\u0301", "\u00df", "\u0130", "\u03a3", "\U0001F4F7",
        "\u65e5", "\u5199", "\ufb01", "\uff26", "<", ">", "[", "]", "photo", "the", "golden", "hour", "golden hour",
        "RAW", "<bos>", "<eos>", "<sep>", "[img]", "ok", "\n\n", "<start_of_image>", "<unk>", "here", "ther"};
    // The fixed seed gives the same numbers in each run, so a text that fails once can be met
    // again. How the distributions below use those numbers is up to the standard library, so
    // another library may build other texts.
    std::mt19937 rng(35);
    // Counts pieces, not characters. Zero is possible and gives an empty text.
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        std::string s;
        for (std::size_t n = length(rng); n > 0; --n) s += kPieces[piece(rng)];
        out.push_back(std::move(s));
    }
    return out;
}

// The path starts at the source folder, so the test finds the module whatever the working folder
// is.
fs::path oracle_module() {
    return fs::path(VEDEVE_SOURCE_DIR) / ".cache/test-oracles/node_modules/@anush008/tokenizers";
}

// What the reference library gives: per file, the error of its load or, per text, the line of ids
// with the special tokens and the line without.
struct OracleAnswer {
    // Empty when the file loaded. In that case with_special[i] and without[i] both belong to
    // texts[i]; after a load error the two lists stay empty.
    std::string load_error;
    std::vector<std::string> with_special;
    std::vector<std::string> without;
};

// Runs the node script once for all files and texts. The result is keyed by the path string
// exactly as it was passed in, so callers must look it up with the same string.
std::map<std::string, OracleAnswer> run_oracle(const std::vector<fs::path>& files, const std::vector<std::string>& texts) {
    testkit::TempDir dir;
    nlohmann::json in;
    in["texts"] = texts;
    in["files"] = nlohmann::json::array();
    for (const auto& f : files) in["files"].push_back(f.string());
    // The texts travel in a file because they hold line breaks, quotes and brackets that a shell
    // command line would change. Just paths are put on the command line.
    testkit::write_file(dir / "in.json", in.dump());
    fs::path script = fs::path(VEDEVE_SOURCE_DIR) / "tests/search/tokenizer_oracle.js";
    // The printed output isn't looked at. If the script writes nothing, the map stays empty and
    // the size checks in expect_oracle_ids fail.
    testkit::run_capture("node '" + script.string() + "' '" + oracle_module().string() + "' encode '" +
                         (dir / "in.json").string() + "' '" + (dir / "out.txt").string() + "'");
    std::map<std::string, std::vector<std::string>> lines;
    std::ifstream out(dir / "out.txt");
    std::string line;
    // Points into the map while more files are added to it. That works because inserting into a
    // std::map leaves references to its other entries valid. Lines before the first header are
    // dropped, as there is no list to put them in yet.
    std::vector<std::string>* current = nullptr;
    while (std::getline(out, line)) {
        // A header is "# " and the path. Lines of ids start with a digit and errors with "! ", so
        // they can't be taken for one.
        if (line.starts_with("# ")) {
            current = &lines[line.substr(2)];
        } else if (current) {
            // Empty lines are kept on purpose: a text that gives no ids is an empty line, and
            // dropping it would shift the pairs after it.
            current->push_back(line);
        }
    }
    std::map<std::string, OracleAnswer> answers;
    for (auto& [file, list] : lines) {
        OracleAnswer& a = answers[file];
        // A loaded file has two lines for each text, so with at least one text a single line can't
        // be a normal answer. An error for one text also starts with "! ", but it stands within a
        // pair and is kept there as that text's result.
        if (list.size() == 1 && !texts.empty() && list[0].starts_with("! ")) {
            a.load_error = list[0].substr(2);
            continue;
        }
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            a.with_special.push_back(list[i]);
            a.without.push_back(list[i + 1]);
        }
    }
    return answers;
}

// Gives the form the script writes, so results can be compared as text: ids 2 and 1 become "2,1",
// no ids become an empty line, and an error becomes "! " and its message.
std::string line_of(const Result<std::vector<std::uint32_t>, std::string>& ids) {
    if (!ids) return "! " + ids.error();
    std::string s;
    for (std::size_t i = 0; i < ids->size(); ++i) s += (i ? "," : "") + std::to_string((*ids)[i]);
    return s;
}

fs::path media() { return testkit::generated_media("make_tokenizers.py"); }

// Every file the tokenizer must apply exactly as the reference library does: the Gemma-shaped one,
// one per supported component and option, and the reordered one.
const char* const kSupportedFiles[] = {
    "gemma.json", "order-merges-first.json",
    // normalizers
    "ok-lowercase.json", "ok-nfc.json", "ok-nfkc.json", "ok-prepend.json", "ok-no-normalizer.json",
    "ok-metaspace-first-removed.json",
    // pre-tokenizers
    "ok-split-removed.json", "ok-split-isolated.json", "ok-split-mergedwithprevious.json",
    "ok-split-mergedwithnext.json", "ok-split-contiguous.json", "ok-split-removed-invert.json",
    "ok-split-isolated-invert.json", "ok-split-mergedwithprevious-invert.json",
    "ok-split-mergedwithnext-invert.json", "ok-split-contiguous-invert.json", "ok-split-sequence.json",
    "ok-metaspace-always.json", "ok-metaspace-first.json", "ok-metaspace-never.json", "ok-metaspace-legacy.json",
    "ok-no-pre-tokenizer.json",
    // the model and the added tokens
    "ok-no-byte-fallback.json", "ok-no-fuse-unk.json", "ok-no-unk.json", "ok-partial-bytes.json",
    "ok-ignore-merges.json", "ok-merges-kept.json", "ok-added-outside.json",
    // post-processor, truncation, padding
    "ok-no-post-processor.json", "ok-template-multi.json", "ok-truncate-right.json", "ok-truncate-left.json",
    "ok-truncate-tight.json", "ok-pad-fixed.json", "ok-pad-multiple-left.json", "ok-truncate-pad.json",
};

// Compares our ids with the oracle's for every file and text, both with and without the special
// tokens; reports the first few differences.
void expect_oracle_ids(const std::vector<fs::path>& files, const std::vector<std::string>& texts) {
    // An ASSERT ends just this function, not the test that called it, so callers should have
    // nothing after the call that depends on it.
    ASSERT_TRUE(fs::exists(oracle_module())) << "the reference tokenizer is missing: run ./setup.sh";
    auto answers = run_oracle(files, texts);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        // Looking up a path the script didn't report creates an empty answer. Its load_error is
        // empty too, so it is the size checks below that catch it.
        const OracleAnswer& want = answers[file.string()];
        ASSERT_EQ(want.load_error, "");
        ASSERT_EQ(want.with_special.size(), texts.size());
        ASSERT_EQ(want.without.size(), texts.size());
        auto tok = Tokenizer::load(file);
        ASSERT_TRUE(tok) << tok.error();
        int differences = 0;
        // The limit is tested between texts, not between the two runs of one text. With four
        // differences found, a text that differs both ways brings the count to six before the loop
        // stops.
        for (std::size_t i = 0; i < texts.size() && differences < 5; ++i) {
            for (bool special : {true, false}) {
                std::string ours = line_of(tok->encode(texts[i], special));
                const std::string& theirs = special ? want.with_special[i] : want.without[i];
                // The oracle's error texts are its own; an error on both sides is agreement.
                bool same = ours == theirs || (ours.starts_with("! ") && theirs.starts_with("! "));
                if (!same) {
                    ++differences;
                    ADD_FAILURE() << "text " << nlohmann::json(texts[i]).dump() << (special ? " with" : " without")
                                  << " special tokens:\n  ours:   " << ours << "\n  oracle: " << theirs;
                }
            }
        }
    }
}

class TokenizerFile : public testing::TestWithParam<const char*> {};

TEST_P(TokenizerFile, GivesTheReferenceIdsForTheTableAndTenThousandRandomTexts) {
    // The table's 32 texts and the random ones make 10,032, and each is encoded with and without
    // special tokens, so one file means 20,064 comparisons.
    auto texts = table_texts();
    auto random = random_texts(10'000);
    texts.insert(texts.end(), random.begin(), random.end());
    expect_oracle_ids({media() / GetParam()}, texts);
}

INSTANTIATE_TEST_SUITE_P(Generated, TokenizerFile, testing::ValuesIn(kSupportedFiles),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // A test name may hold just letters, digits and underscores, so
                             // "ok-split-removed.json" becomes "ok_split_removed".
                             std::string name = fs::path(info.param).stem().string();
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Catches a file that the generator makes but nobody listed. The other direction needs no check
// here, since a listed file that isn't generated fails in its own TokenizerFile test.
TEST(Tokenizer, EveryGeneratedFileIsCheckedOrRefused) {
    std::set<std::string> listed(std::begin(kSupportedFiles), std::end(kSupportedFiles));
    for (const auto& e : fs::directory_iterator(media())) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(listed.contains(name) || name.starts_with("bad-")) << name << " is compared with nothing";
    }
}

TEST(Tokenizer, TheTinyGemmaShapedFileGivesTheSearchModelsShape) {
    auto tok = Tokenizer::load(media() / "gemma.json");
    ASSERT_TRUE(tok) << tok.error();
    auto with = tok->encode("golden hour \U0001F4F7", true);
    ASSERT_TRUE(with) << with.error();
    // Keeps the iterator arithmetic below in range, since cutting off the first and last id needs
    // at least two.
    ASSERT_GE(with->size(), 3u);
    EXPECT_EQ(with->front(), 2u) << "<bos> first";
    EXPECT_EQ(with->back(), 1u) << "<eos> last";
    auto without = tok->encode("golden hour \U0001F4F7", false);
    ASSERT_TRUE(without);
    // The special tokens must go around the text's ids without changing them, so cutting them off
    // has to give the plain encoding.
    EXPECT_EQ(std::vector<std::uint32_t>(with->begin() + 1, with->end() - 1), *without);
    // The emoji is not in the vocabulary: its four UTF-8 bytes come as "<0xNN>" tokens (ids 4 + byte).
    std::vector<std::uint32_t> tail(without->end() - 4, without->end());
    // U+1F4F7 is F0 9F 93 B7 in UTF-8. Adding 4 to each byte gives the ids 244, 163, 151 and 187.
    EXPECT_EQ(tail, (std::vector<std::uint32_t>{4 + 0xF0, 4 + 0x9F, 4 + 0x93, 4 + 0xB7}));
    auto empty = tok->encode("", true);
    ASSERT_TRUE(empty);
    // An empty text still gets its <bos> and <eos>.
    EXPECT_EQ(*empty, (std::vector<std::uint32_t>{2, 1}));
}

// The two files should mean the same while being written differently, with the model's keys in
// another order and the merges in another form. Comparing through line_of makes an error on one
// side a difference as well.
TEST(Tokenizer, KeyOrderAndMergeFormDoNotChangeTheIds) {
    auto strings = Tokenizer::load(media() / "gemma.json");
    auto pairs = Tokenizer::load(media() / "order-merges-first.json");
    ASSERT_TRUE(strings) << strings.error();
    ASSERT_TRUE(pairs) << pairs.error();
    for (const auto& text : table_texts()) {
        SCOPED_TRACE(text);
        EXPECT_EQ(line_of(strings->encode(text, true)), line_of(pairs->encode(text, true)));
    }
}

TEST(Tokenizer, RefusesWhatItCannotApplyWithAnErrorNamingIt) {
    struct Case {
        const char* file;
        const char* error_part;
    };
    // Each entry holds just the part of the message that names the problem, because a parser's
    // message can carry more around it, such as a position.
    const Case cases[] = {
        {"bad-regex-split.json", "the pre-tokenizer Split uses a regular expression pattern, which isn't supported"},
        {"bad-regex-replace.json", "the normalizer Replace uses a regular expression pattern, which isn't supported"},
        {"bad-bytelevel.json", "the pre-tokenizer ByteLevel isn't supported"},
        {"bad-whitespace.json", "the pre-tokenizer WhitespaceSplit isn't supported"},
        {"bad-nfd.json", "the normalizer NFD isn't supported"},
        {"bad-strip.json", "the normalizer Strip isn't supported"},
        {"bad-roberta.json", "the post-processor RobertaProcessing isn't supported"},
        {"bad-wordpiece.json", "the tokenizer model WordPiece isn't supported"},
        {"bad-unigram.json", "the tokenizer model Unigram isn't supported"},
        {"bad-dropout.json", "BPE dropout isn't supported"},
        {"bad-prefix.json", "the BPE option continuing_subword_prefix isn't supported"},
        {"bad-suffix.json", "the BPE option end_of_word_suffix isn't supported"},
        {"bad-merge.json", "the merge \"q zq\" uses \"zq\", which is not in the vocabulary"},
        {"bad-truncated.json", "parse error"},
        {"bad-not-utf8.json", "ill-formed UTF-8 byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto tok = Tokenizer::load(media() / c.file);
        // Must come before tok.error() is used, as a loaded tokenizer has no error to read.
        ASSERT_FALSE(tok);
        EXPECT_NE(tok.error().find(c.error_part), std::string::npos) << tok.error();
        // lossy_utf8 changes nothing in valid UTF-8, so equality shows that the message is valid.
        // That matters most for bad-not-utf8.json, where bytes of the file could end up in the
        // text.
        EXPECT_EQ(util::lossy_utf8(tok.error()), tok.error()) << "error texts are shown to people";
    }
    auto missing = Tokenizer::load(media() / "no-such.json");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

TEST(Tokenizer, SmallFilesReadFromTextFollowTheSameRules) {
    // Merges before the vocabulary, mixed forms, and keys the reader doesn't use.
    const std::string mixed = R"({"unused": {"deep": [1, {"x": null}]}, "model": {"merges": ["a b", ["ab", "c"]],
        "type": "BPE", "vocab": {"a": 0, "b": 1, "c": 2, "ab": 3, "abc": 4}}})";
    // The merges come before the vocabulary they refer to, so their tokens can't be looked up
    // until the whole model has been read.
    auto tok = Tokenizer::from_json(mixed);
    ASSERT_TRUE(tok) << tok.error();
    // The first merge joins both "a b" pairs, giving ab, c, ab; the second joins ab and c, leaving
    // abc and ab, which are 4 and 3. There is no post-processor, so asking for special tokens adds
    // none. In "axb" below, x is dropped and a then meets b, so they merge to 3 instead of staying
    // 0 and 1.
    EXPECT_EQ(line_of(tok->encode("abcab", true)), "4,3");
    // No unknown token: an unknown character is dropped; an unknown token outside the vocabulary
    // is an encoding error, not a made-up id.
    EXPECT_EQ(line_of(tok->encode("axb", false)), "3");
    // Loading succeeds although "<unk>" has no id. The error comes when a text needs it, here for
    // the "b".
    auto bad_unk = Tokenizer::from_json(R"({"model": {"type": "BPE", "unk_token": "<unk>", "vocab": {"a": 0}, "merges": []}})");
    ASSERT_TRUE(bad_unk) << bad_unk.error();
    auto encoded = bad_unk->encode("ab", false);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error(), "the unknown token \"<unk>\" is not in the vocabulary");
    // The byte FF can't occur in valid UTF-8, so encode has to refuse the text.
    auto not_utf8 = tok->encode("a\xff", false);
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), "the text is not valid UTF-8");

    struct Case {
        const char* json;
        const char* error;
    };
    // Here the whole message is compared, not a part. Several entries are about when a problem is
    // found: a truncation limit of 1 with two special tokens, for instance, could never hold a
    // result, and is refused while reading, before any text is encoded.
    const Case refused[] = {
        {R"([1, 2])", "the file is not a JSON object"},
        {R"({"normalizer": null})", "the file has no model"},
        {R"({"model": {"type": "BPE", "merges": []}})", "the model has no vocabulary"},
        {R"({"model": {"type": "BPE", "vocab": {"a": -1}, "merges": []}})", "the id of \"a\" is not a whole number"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": ["a"]}})",
         "the merge \"a\" is not two tokens separated by a space"},
        {R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": [["a", "a", "a"]]}})", "a merge has more than two tokens"},
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "model": {}})", "duplicate field `model`"},
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "post_processor": {"type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}}], "special_tokens": {}}})",
         "the post-processor TemplateProcessing is missing the special token \"<s>\""},
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "truncation": {"max_length": 1, "stride": 0},
            "post_processor": {"type": "TemplateProcessing", "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
            {"Sequence": {"id": "A", "type_id": 0}}, {"SpecialToken": {"id": "<s>", "type_id": 0}}],
            "special_tokens": {"<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]}}}})",
         "the truncation limit is smaller than the number of special tokens"},
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "pre_tokenizer": {"type": "Metaspace",
            "replacement": "ab"}})", "the pre-tokenizer Metaspace needs one replacement character"},
        // Options of the wrong kind are refused, not thrown out of the reader (which ended the program).
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "truncation": {"direction": "Right",
            "max_length": 12, "strategy": [{"type": "Fuse"}]}})", "the truncation: `strategy` is not a text"},
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "truncation": {"max_length": 12,
            "direction": 1}})", "the truncation: `direction` is not a text"},
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "padding": {"strategy": "BatchLongest",
            "direction": {}, "pad_id": 0}})", "the padding: `direction` is not a text"},
        {R"({"model": {"type": "BPE", "vocab": {}, "merges": []}, "post_processor": {"type": "TemplateProcessing",
            "single": [{"Sequence": {"id": ["A"], "type_id": 0}}], "special_tokens": {}}})",
         "the single template of TemplateProcessing may hold only the sequence A"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.json);
        auto r = Tokenizer::from_json(c.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(Tokenizer, EightThreadsAtOnceGiveTheIdsEachTextGivesAlone) {
    auto tok = Tokenizer::load(media() / "gemma.json");
    ASSERT_TRUE(tok) << tok.error();
    auto texts = random_texts(800);
    auto table = table_texts();
    texts.insert(texts.end(), table.begin(), table.end());
    // Worked out on one thread before the others start, and just read after that.
    std::vector<std::string> alone;
    for (const auto& t : texts) alone.push_back(line_of(tok->encode(t, true)));
    // Each thread counts in its own element, so no lock is needed. This relies on the elements
    // being separate ints; a vector<bool> packs them together, and the threads would then race.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 8; ++k) {
        // k is copied because the loop changes it while threads run. The rest is captured by
        // reference and stays alive until the joins below. The step of 3 makes threads overlap: 0,
        // 3 and 6 go through nearly the same texts, so one text can be encoded by several at once.
        threads.emplace_back([&, k] {
            for (int round = 0; round < 3; ++round)
                for (std::size_t i = static_cast<std::size_t>(k); i < texts.size(); i += 3)
                    if (line_of(tok->encode(texts[i], true)) != alone[i]) ++wrong[static_cast<std::size_t>(k)];
        });
    }
    // All threads have to end before the counts are read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(Tokenizer, TheFullSizeFileLoadsAndGivesTheReferenceIds) {
    fs::path big = testkit::generated_media("make_big_tokenizer.py") / "big.json";
    // An exact size check, so that a change in the generator's output is noticed here before the
    // ids are compared.
    ASSERT_EQ(fs::file_size(big), 32'170'510u);
    // Uses the fixed table alone, without the ten thousand random texts the small files get.
    expect_oracle_ids({big}, table_texts());
}

}  // namespace
}  // namespace vedeve::search
