/*
 * Checks the wording of the reader's errors and the rule that a time range may not end before it
 * starts. Parsing and validation are separate steps: the first works on text, the second on a
 * value that has already been built.
 */
#include <gtest/gtest.h>

#include "filter/filters.hpp"

using namespace vedeve;
using filter::Filters;

TEST(FiltersJson, RefusesWithWordedErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"fileTypes":"all","fileTypes":"raw"})", "duplicate field `fileTypes`"},
        {R"({"fileTypes":null})", "invalid type: null"},
        {R"({"fileTypes":"RAW"})", "unknown variant `RAW`"},
        {R"({"people":null})", "invalid type: null"},
        {R"({"range":{"from":1.5,"to":2}})", "invalid type: floating point `1.5`"},
        {R"({"range":{"from":1}})", "missing field `to`"},
        {R"({"range":{"from":1,"to":9223372036854775808}})", "9223372036854775808"},
        {R"({"events":[{"from":1,"to":2,"to":3}]})", "duplicate field `to`"},
        {R"({"cameras":"Canon"})", "invalid type: string \"Canon\""},
        {R"({} x)", "trailing"},
    };
    // The wanted text may stand anywhere in the error, so surrounding details such as a position
    // don't matter.
    for (const auto& [text, want] : cases) {
        auto f = filter::parse_filters(text);
        ASSERT_FALSE(f) << text;
        EXPECT_NE(f.error().find(want), std::string::npos) << text << " gave: " << f.error();
    }
}

TEST(FiltersValidate, InvertedRangesFail) {
    constexpr std::string_view kInverted = "The start of a date range must come before its end";
    Filters f;
    EXPECT_TRUE(f.validate());
    // Equal ends are valid; 100 to 99 is the nearest range that fails.
    f.range = filter::TimeRange{100, 100};
    EXPECT_TRUE(f.validate());
    f.range = filter::TimeRange{100, 99};
    ASSERT_FALSE(f.validate());
    EXPECT_EQ(f.validate().error().display(), kInverted);
    // With the range cleared, the failure below can come only from the second event, 10 to 9.
    f.range.reset();
    f.events = std::vector<filter::TimeRange>{{1, 5}, {10, 9}};
    ASSERT_FALSE(f.validate());
    EXPECT_EQ(f.validate().error().display(), kInverted);
}
