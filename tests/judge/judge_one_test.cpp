// One photo's verdict through the fake model server: the request exactly as the server receives
// it, the photo fitted within 896 × 896, the answer taken apart and normalised, and the one
// immediate retry of a failed exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "judge/judge.hpp"
#include "judge/judge_test_support.hpp"

using namespace vedeve;
using namespace vedeve::judgetest;

namespace {

// The prompt, byte for byte, as the model has always been asked.
const std::string kExpectedPrompt =
    "You are a senior wedding photographer culling a shoot. Look at this photo and answer with JSON only:\n"
    "{\"moment\": one of [\"getting ready\",\"details\",\"rings\",\"first look\",\"ceremony\",\"kiss\","
    "\"couple portrait\",\"bride portrait\",\"groom portrait\",\"bride with family\",\"groom with family\","
    "\"family group\",\"bridal party\",\"guests\",\"entrance\",\"reception\",\"first dance\",\"dancing\","
    "\"speeches\",\"cake\",\"venue\",\"other\"],\n"
    " \"people\": number of clearly visible people,\n"
    " \"keep\": 1-10 (how likely a client wants this in the album; a blurred, badly exposed or accidental frame "
    "is 1-3),\n"
    " \"issues\": short list of problems (e.g. \"motion blur\", \"missed focus\", \"closed eyes\", \"awkward "
    "expression\", \"cut-off limb\", \"overexposed\", \"distracting background\") or [],\n"
    " \"why\": one short sentence a photographer would say}\n"
    "Rules: \"couple portrait\" only when BOTH the bride and the groom are in the frame. The bride with her "
    "mother, father or relatives is \"bride with family\"; the groom with his relatives is \"groom with family\". "
    "Several bridesmaids or friends posing together is \"bridal party\". If the subject is unreadable because of "
    "blur, use \"other\".";

// The defaults leave people and why unset and issues empty, so a test names only the fields its
// reply fills. An unset people count differs from a count of 0, and an unset why differs from an
// empty string.
judge::Verdict verdict(std::string moment, std::uint8_t keep, std::optional<std::int64_t> people = std::nullopt,
                       std::vector<std::string> issues = {}, std::optional<std::string> why = std::nullopt) {
    // The initialiser follows the field order of Verdict, which has people before keep, while this
    // helper takes keep first. Swapping the two here would exchange the values.
    return judge::Verdict{std::move(moment), people, keep, std::move(issues), std::move(why)};
}

}  // namespace

// Every moment the prompt offers the model, as the model would answer it, is kept as that moment
// (any other word becomes "other", below).
TEST(JudgeReply, EveryMomentThePromptOffersIsKept) {
    // The list is cut out of the prompt text itself, so a moment added to the prompt is tested
    // without a second list to keep in step.
    const auto open = kExpectedPrompt.find("one of [");
    ASSERT_NE(open, std::string::npos);
    const auto close = kExpectedPrompt.find(']', open);
    // The bracket sits 7 characters after the start of "one of [", so the slice begins at open +
    // 7. Its length, close - open - 6, takes in the closing bracket too, which leaves a complete
    // JSON array for the parser.
    const auto offered = json::parse_strict(kExpectedPrompt.substr(open + 7, close - open - 6));
    ASSERT_TRUE(offered && offered->is_array());
    // Pinning the count keeps the loop below from passing on an empty or shortened list.
    ASSERT_EQ(offered->size(), 22u);
    for (const auto& moment : *offered) {
        judge::Reply reply;
        reply.moment = moment.get<std::string>();
        // Any keep from 1 to 10 would do here; 6 lies inside the range, so normalising leaves it
        // alone and only the moment is under test.
        reply.keep = 6;
        EXPECT_EQ(judge::normalise(reply), verdict(moment.get<std::string>(), 6));
    }
}

// The whole body is compared as text, so key order, spacing and number format all count, not just
// the parsed values. The picture is checked apart from that, by its size and bands.
TEST(JudgeRequest, TheServerReceivesTheSortedCompactBodyWithTheFittedJpeg) {
    JudgeServer server(Json::array({says(R"({"moment":"kiss","keep":8})")}));
    const auto photo = server.dir / "wide.jpg";
    // The long side sets the scale: 896 / 1600 = 0.56, and 1067 × 0.56 = 597.52, which is rounded
    // to the height of 598 expected below.
    write_photo(photo, 1600, 1067);
    auto llama = server.llama();

    auto result = judge::judge_one(*llama, photo.string(), media::Kind::Jpeg);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, verdict("kiss", 8));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string body = requests[0]["body"];
    // The URL is taken from the received body and put back into the expected text, so the
    // comparison doesn't depend on the exact bytes the JPEG encoder produces.
    const std::string url = json::parse_strict(body).value()["messages"][0]["content"][0]["image_url"]["url"];
    // Keys stand in alphabetical order at every level with no spaces between tokens. The prompt
    // goes through dump() because its quotes and line breaks must be escaped as they are inside
    // the body.
    const std::string expected =
        R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":220,"messages":[{"content":[)"
        R"({"image_url":{"url":")" + url + R"("},"type":"image_url"},{"text":)" + Json(kExpectedPrompt).dump() +
        R"(,"type":"text"}],"role":"user"}],"model":"gemma-4-e4b-it","response_format":{"type":"json_object"},)"
        R"("temperature":0})";
    EXPECT_EQ(body, expected);
    const std::string authorization = requests[0]["authorization"];
    // "Bearer " is 7 characters long, so a longer header means that some key follows it. The key
    // itself isn't compared.
    EXPECT_EQ(authorization.rfind("Bearer ", 0), 0u);
    EXPECT_GT(authorization.size(), 7u);

    // The image as any JPEG reader sees it.
    const auto sent = server.dir / "sent.jpg";
    testkit::write_file(sent, data_url_bytes(url));
    // vipsheader runs as a separate program and ends its output with a line break, hence the "\n"
    // in each expected value. Three bands mean a colour picture without an alpha channel.
    EXPECT_EQ(testkit::run_capture("vipsheader -f width '" + sent.string() + "'"), "896\n");
    EXPECT_EQ(testkit::run_capture("vipsheader -f height '" + sent.string() + "'"), "598\n");
    EXPECT_EQ(testkit::run_capture("vipsheader -f bands '" + sent.string() + "'"), "3\n");
}

// Pictures that decode at their full size (a JPEG may decode at a reduced scale first).
TEST(JudgeRequest, PhotosAreFittedWithin896AndNeverEnlarged) {
    testkit::TempDir dir;
    struct Case {
        int w, h, want_w, want_h;
    };
    // The cases sit around the limit. 1067 × 1600 is bound by its height and gives 598 × 896; 896
    // × 500 is exactly at the limit and stays. 897 × 300 shrinks by a hair, with 299.67 rounded
    // back to 300. 900 × 1 must keep a height of 1, and 40 × 30 must not grow.
    for (const Case c : {Case{1067, 1600, 598, 896}, Case{896, 500, 896, 500}, Case{897, 300, 896, 300},
                         Case{900, 1, 896, 1}, Case{40, 30, 40, 30}}) {
        const auto photo = dir / (std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
        write_png(photo, static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h));
        auto url = judge::image_data_url(photo.string(), media::Kind::Image);
        ASSERT_TRUE(url) << url.error().display();
        // sent_size reads a recorded request, so the body is wrapped under the same "body" key the
        // fake server uses. No server is needed for this test.
        const Json request{{"body", judge::request_body(*url).dump()}};
        EXPECT_EQ(sent_size(request), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
    }
}

TEST(JudgeRequest, APhotoThatCannotBeDecodedIsNeverSent) {
    JudgeServer server;
    const auto photo = server.dir / "broken.jpg";
    testkit::write_file(photo, "not a jpeg at all");
    auto llama = server.llama();
    auto result = judge::judge_one(*llama, photo.string(), media::Kind::Jpeg);
    ASSERT_FALSE(result);
    // The decoding error must come through judge_one unchanged, so the expected text is taken from
    // image_data_url on the same file instead of being spelled out.
    EXPECT_EQ(result.error().display(), judge::image_data_url(photo.string(), media::Kind::Jpeg).error().display());
    EXPECT_TRUE(server.requests().empty());
    // The photo is prepared before the model server is needed, so a broken file doesn't cost a
    // model load.
    EXPECT_FALSE(llama->running());
}

// Each answer of the model in turn, and what the judge makes of it.
TEST(JudgeReply, EachAnswerIsTakenApartAndNormalised) {
    struct Case {
        const char* name;
        Json reply;  // the fake's scripted answer
        // Without a value the case expects an error, and the two error fields below then apply.
        std::optional<judge::Verdict> want;
        std::string error_start;  // when no verdict: the error starts with this
        // Text that must occur anywhere in the error. Left empty it is found at position 0, so the
        // check passes for cases that don't need it.
        std::string error_has = {};
    };
    // Keep is clamped to 1–10, so 0 and -3 become 1 and 12 becomes 10, but 7.5 is refused, not
    // rounded. A people count of -1 is dropped while 0 is kept. Braces inside a string don't end
    // the object, and text after the first complete object is ignored.
    const std::vector<Case> cases = {
        {"prose and a code fence", says("Sure!\n```json\n{\"moment\":\"Kiss\",\"keep\":8}\n```\nThat's all."),
         verdict("kiss", 8), ""},
        {"a brace and an escaped quote inside why",
         says(R"({"moment":"kiss","keep":5,"why":"a } and a \" here"} and {"moment":"cake")"),
         verdict("kiss", 5, std::nullopt, {}, R"(a } and a " here)"), ""},
        {"an object never closed", says(R"(here: {"moment":"kiss","keep":5)"), std::nullopt,
         "The judge's reply had no JSON"},
        {"no object at all", says("I cannot judge this photo."), std::nullopt, "The judge's reply had no JSON"},
        {"keep 0", says(R"({"moment":"cake","keep":0})"), verdict("cake", 1), ""},
        {"keep -3", says(R"({"moment":"cake","keep":-3})"), verdict("cake", 1), ""},
        {"keep 12", says(R"({"moment":"cake","keep":12})"), verdict("cake", 10), ""},
        {"keep 7.5", says(R"({"moment":"cake","keep":7.5})"), std::nullopt, "The judge's reply wasn't JSON: ",
         "7.5"},
        {"moment in mixed case with spaces", says(R"({"moment":" First Dance ","keep":6})"),
         verdict("first dance", 6), ""},
        {"empty moment", says(R"({"moment":"","keep":6})"), verdict("other", 6), ""},
        {"moment wedding", says(R"({"moment":"wedding","keep":6})"), verdict("other", 6), ""},
        {"moment KISSING", says(R"({"moment":"KISSING","keep":6})"), verdict("other", 6), ""},
        {"people -1", says(R"({"moment":"guests","keep":6,"people":-1})"), verdict("guests", 6), ""},
        {"people null", says(R"({"moment":"guests","keep":6,"people":null})"), verdict("guests", 6), ""},
        {"people 0", says(R"({"moment":"guests","keep":6,"people":0})"), verdict("guests", 6, 0), ""},
        {"issues and why trimmed",
         says(R"({"moment":"rings","keep":3,"issues":[""," motion blur ","Closed Eyes"],"why":"   "})"),
         verdict("rings", 3, std::nullopt, {"motion blur", "Closed Eyes"}), ""},
        {"unknown keys skipped", says(R"({"moment":"rings","keep":3,"mood":"happy","why":" Sharp. "})"),
         verdict("rings", 3, std::nullopt, {}, "Sharp."), ""},
        {"no keep", says(R"({"moment":"rings"})"), std::nullopt, "The judge's reply wasn't JSON: ", "`keep`"},
        {"keep given twice", says(R"({"moment":"rings","keep":3,"keep":4})"), std::nullopt,
         "The judge's reply wasn't JSON: ", "keep"},
        {"issues null", says(R"({"moment":"rings","keep":3,"issues":null})"), std::nullopt,
         "The judge's reply wasn't JSON: "},
        {"a body that is not JSON", Json{{"body", "<html>busy</html>"}}, std::nullopt,
         "The judge's response wasn't JSON: "},
        {"empty choices", Json{{"body", R"({"choices":[]})"}}, std::nullopt, "The judge's response had no message"},
        {"content that is not text", Json{{"body", R"({"choices":[{"message":{"content":null}}]})"}}, std::nullopt,
         "The judge's response had no message"},
        {"a chunked answer", says(R"({"moment":"venue","keep":4})", Json{{"chunked", true}}), verdict("venue", 4),
         ""},
    };
    // The fake hands out its answers in order, so the script must follow the table exactly. One
    // extra request would give each later case its neighbour's answer.
    Json chat = Json::array();
    for (const auto& c : cases) chat.push_back(c.reply);
    JudgeServer server(chat);
    const auto photo = server.dir / "p.jpg";
    write_photo(photo, 64, 48);
    auto llama = server.llama();
    for (const auto& c : cases) {
        auto result = judge::judge_one(*llama, photo.string(), media::Kind::Jpeg);
        if (c.want) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().display();
            EXPECT_EQ(*result, *c.want) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            const std::string text = result.error().display();
            EXPECT_EQ(text.rfind(c.error_start, 0), 0u) << c.name << ": " << text;
            // A start that ends in a space is a prefix to which the detail is added, so the text
            // must go on after it. Cases without a verdict need a non-empty error_start, because
            // back() on an empty string is undefined.
            if (c.error_start.back() == ' ') {
                EXPECT_GT(text.size(), c.error_start.size()) << c.name;
            }
            EXPECT_NE(text.find(c.error_has), std::string::npos) << c.name << ": " << text;
        }
    }
    // A reply that cannot be read is never asked again.
    EXPECT_EQ(server.requests().size(), cases.size());
}

TEST(JudgeExchange, A503IsFollowedAtOnceByASecondRequest) {
    JudgeServer server(Json::array({Json{{"status", 503}, {"body", R"({"error":"busy"})"}},
                                    says(R"({"moment":"cake","keep":7})")}));
    const auto photo = server.dir / "p.jpg";
    write_photo(photo, 64, 48);
    auto llama = server.llama();
    auto result = judge::judge_one(*llama, photo.string(), media::Kind::Jpeg);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(*result, verdict("cake", 7));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The retry sends the same prompt and the same picture, byte for byte.
    EXPECT_EQ(requests[0]["body"], requests[1]["body"]);
}

TEST(JudgeExchange, TwoFailuresGiveTheSecondStatusAndTheFirst300CharactersOfItsBody) {
    std::string long_body;
    // Each "é" takes two bytes in UTF-8, so the 300 characters kept are 600 bytes, which is what
    // substr counts below. A cut at 300 bytes would keep only 150 characters.
    for (int i = 0; i < 400; ++i) long_body += "é";
    // The two bodies differ so that the error shows which attempt it came from.
    JudgeServer server(Json::array({Json{{"status", 500}, {"body", "first"}}, Json{{"status", 500}, {"body", long_body}}}));
    const auto photo = server.dir / "p.jpg";
    write_photo(photo, 64, 48);
    auto llama = server.llama();
    const auto before = llama->last_use();
    auto result = judge::judge_one(*llama, photo.string(), media::Kind::Jpeg);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "The judge model returned HTTP 500: " + long_body.substr(0, 600));
    EXPECT_EQ(server.requests().size(), 2u);
    // Every exchange counts as a use of the server.
    EXPECT_GT(llama->last_use(), before);
}

// Another process listens on the socket the server was given (here the stand-in's own child):
// neither the key nor the photo reaches it, and the judge reports the server's start-up failure.
TEST(JudgeExchange, ASocketAnotherProcessListensOnGetsNoPhotoAndTheStartFailureIsReported) {
    JudgeServer server;
    // The requests path is given again in this script, so that a chat request reaching the
    // listener would leave a file for the check below to find.
    server.set_script(Json{{"impostor", true}, {"settings", {{"llama", {{"requests", server.requests_file.string()}}}}}});
    const auto photo = server.dir / "p.jpg";
    write_photo(photo, 64, 48);
    auto timing = llama_test::fast_timing();
    // One second keeps the test short. The expected message still speaks of two minutes, because
    // its wording doesn't follow the limit set here.
    timing.load_limit = std::chrono::milliseconds(1000);
    auto llama = server.llama(timing);
    auto result = judge::judge_one(*llama, photo.string(), media::Kind::Jpeg);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "llama-server didn't finish loading within two minutes");
    // This shows that the other process really was listening; without it, the missing requests
    // below would prove nothing.
    EXPECT_TRUE(server.lines->wait_for("llama: impostor listening"));
    EXPECT_FALSE(fs::exists(server.requests_file));
    for (const auto& line : server.lines->all()) EXPECT_EQ(line.find("llama: request"), std::string::npos) << line;
    EXPECT_FALSE(llama->running());
}

TEST(JudgeExchange, AServerThatCannotStartFailsBothAttempts) {
    JudgeServer server;
    server.set_script(Json{{"exit", 3}});
    const auto photo = server.dir / "p.jpg";
    write_photo(photo, 64, 48);
    auto llama = server.llama();
    auto result = judge::judge_one(*llama, photo.string(), media::Kind::Jpeg);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("exit status: 3"), std::string::npos) << result.error().display();
    EXPECT_FALSE(llama->running());
}
