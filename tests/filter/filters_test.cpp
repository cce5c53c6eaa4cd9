/*
 * Pins the JSON form of the filter settings from both sides: the exact text written for the
 * defaults and for a filled-in value, that text read back to an equal value, and a table of inputs
 * the reader takes or refuses. The writer's output is compared as a whole string, so key order
 * counts too.
 */
#include <gtest/gtest.h>

#include "filter/filters.hpp"

using namespace vedeve;

TEST(Filters, DefaultWritesAllFiveKeys) {
    EXPECT_EQ(filter::write_filters(filter::Filters{}),
              R"({"fileTypes":"all","events":null,"range":null,"cameras":null,"people":"all"})");
}

TEST(Filters, RoundTripsEveryField) {
    filter::Filters f;
    f.file_types = filter::FileTypes::Jpeg;
    // Times may be negative and may exceed 32 bits, and the empty camera name set below must come
    // back as a list element.
    f.events = std::vector<filter::TimeRange>{{1, 2}, {-5, 9000000000}};
    f.range = filter::TimeRange{10, 20};
    f.cameras = std::vector<std::string>{"", "Canon EOS R5"};
    f.people = filter::People::Without;
    std::string text = filter::write_filters(f);
    EXPECT_EQ(text,
              R"({"fileTypes":"jpeg","events":[{"from":1,"to":2},{"from":-5,"to":9000000000}],)"
              R"("range":{"from":10,"to":20},"cameras":["","Canon EOS R5"],"people":"without"})");
    auto back = filter::parse_filters(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, f);
}

TEST(Filters, ReaderAcceptsAndRefuses) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"{}", true},
        {R"({"people":"with","fileTypes":"raw","extra":[1]})", true},
        {R"({"events":null,"range":null,"cameras":null})", true},
        {R"({"events":[]})", true},
        {R"({"fileTypes":null})", false},
        {R"({"people":null})", false},
        {R"({"fileTypes":"All"})", false},
        {R"({"fileTypes":"all","fileTypes":"raw"})", false},
        {R"({"range":{"from":1}})", false},
        {R"({"range":{"from":1.5,"to":2}})", false},
        {R"({"range":{"from":9223372036854775808,"to":2}})", false},
        {R"({} x)", false},
        {R"({"fileTypes":"all")", false},
        {"[]", false},
    };
    // Missing and unknown keys pass; null passes for events, range and cameras, but not for the
    // two enums.
    for (const auto& c : cases) EXPECT_EQ(filter::parse_filters(c.text).has_value(), c.ok) << c.text;
}
