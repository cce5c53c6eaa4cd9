/*
 * Checks a strict JSON reader and a compact writer. The reader is driven through a small record
 * with its own decoder: each text either decodes or must give exactly the listed error message,
 * including positions. The writer is checked by comparing its output character for character.
 */
#include <gtest/gtest.h>

#include "util/json.hpp"

namespace json = vedeve::json;
using json::Json;

namespace {
struct Sample {
    std::string name;
    std::uint32_t count = 0;
    std::optional<std::string> note;
    bool flag = false;
};
}  // namespace

template <>
struct vedeve::json::Decode<Sample> {
    // The single reads are not checked here. A failure in any of them has to come out through
    // finish, which returns either the filled record or the error.
    static vedeve::Result<Sample, json::Error> run(const Json& v) {
        json::ObjectReader r(v, "struct Sample");
        Sample s;
        s.name = r.req<std::string>("name");
        s.count = r.req<std::uint32_t>("count");
        s.note = r.opt<std::string>("note");
        s.flag = r.or_default<bool>("flag", false);
        return r.finish(s);
    }
};

TEST(StrictJson, RecordDecoding) {
    struct Case {
        std::string text;
        std::string error;  // empty: decodes
    };
    // Positions count from 1: in the text with the trailing x, that letter is character 24.
    // 4294967296 is one above the largest u32. Depth may reach 256: the object plus 255 arrays
    // decodes, one array more fails at its last bracket, 26 + 256 = 282. Too large numbers fail
    // even in unknown fields, while tiny ones pass, and brackets or numbers inside strings do not
    // count.
    std::vector<Case> cases = {
        {R"({"name":"a","count":3})", ""},
        {R"({"name":"a","count":3,"unknown":[1,{"x":2}]})", ""},
        {R"({"name":"a","count":3,"note":null})", ""},
        {R"({"name":"a","count":3,"name":"b"})", "duplicate field `name`"},
        {R"({"name":"a","count":3,"x":{"k":1,"k":2}})", "duplicate field `k`"},
        {R"({"name":"a"})", "missing field `count`"},
        {R"({"name":"a","count":1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"name":"a","count":2.0})", "invalid type: floating point `2.0`, expected u32"},
        {R"({"name":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":null,"count":1})", "invalid type: null, expected a string"},
        {R"({"name":"a","count":1,"flag":null})", "invalid type: null, expected a boolean"},
        {R"({"name":7,"count":1})", "invalid type: integer `7`, expected a string"},
        {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24"},
        {R"([1])", "invalid type: sequence, expected struct Sample"},
        {R"({"name":"a","count":2e520})", "number out of range at line 1 column 21"},
        {"{\"name\":\"a\",\n\"count\":1,\"x\":[0.5,-1e400]}", "number out of range at line 2 column 20"},
        {R"({"name":"a","count":1,"x":[1e-400,0.00000001e-320,"2e520"]})", ""},
        {R"({"name":"a","count":1,"x":)" + std::string(255, '[') + std::string(255, ']') + "}", ""},
        {R"({"name":"a","count":1,"x":)" + std::string(256, '[') + std::string(256, ']') + "}",
         "recursion limit exceeded at line 1 column 282"},
        {std::string(100000, '['), "recursion limit exceeded at line 1 column 257"},
        {std::string(100000, '{'), "recursion limit exceeded at line 1 column 257"},
        {R"({"name":")" + std::string(300, '[') + R"(\"{","count":1})", ""},
    };
    for (const auto& c : cases) {
        auto r = json::decode_text<Sample>(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.text << " → " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r.has_value()) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

TEST(StrictJson, OrderedCompactWriting) {
    // The keys are set out of alphabetical order, so the expected text shows that they are written
    // in the order of insertion.
    Json j = Json::object();
    j["zeta"] = 1;
    // Widened to double, 0.1f would print as 0.10000000149011612. The f32 helper keeps the short
    // form that still identifies the float, as with 0.33333334 below.
    j["alpha"] = json::f32(0.1f);
    j["mid"] = Json::array({true, nullptr, "é\"q"});
    EXPECT_EQ(json::write(j), R"({"zeta":1,"alpha":0.1,"mid":[true,null,"é\"q"]})");
    EXPECT_EQ(json::write(json::f32(1.0f / 3.0f)), "0.33333334");
    EXPECT_EQ(json::write(Json(0.1)), "0.1");
}
