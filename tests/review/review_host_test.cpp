// The review commands through the test host over HTTP: each is built and answers by its own rules.
#include <gtest/gtest.h>

#include "support/testhost.hpp"
#include "util/json.hpp"

namespace vedeve::app {
namespace {

using json::Json;

// An unknown job is an error only for edit_photo, which needs a preview to work on. The list is
// empty, approving changes nothing, and suggest_level still answers for each id in the order
// asked.
TEST(ReviewOverHttp, EveryReviewCommandAnswersForAnUnknownJob) {
    testkit::TestHost host;
    ASSERT_TRUE(host.ready());
    const struct {
        const char* command;
        Json args;
        bool ok;
        std::string answer;
    } cases[] = {
        {"review_items", Json{{"jobId", "nope"}}, true, "[]"},
        {"edit_photo", Json{{"jobId", "nope"}, {"fileId", 1}, {"rotate", 1}, {"straighten", 0.5}}, false,
         "This photo has no preview yet"},
        {"approve_photos", Json{{"jobId", "nope"}, {"fileIds", {1, 2}}}, true, "null"},
        {"suggest_level", Json{{"jobId", "nope"}, {"fileIds", {3, 1}}}, true,
         R"([{"fileId":3,"angle":null},{"fileId":1,"angle":null}])"},
    };
    for (const auto& c : cases) {
        auto a = host.call(c.command, c.args);
        EXPECT_EQ(a.ok, c.ok) << c.command;
        // Successful answers are compared as written JSON, so their key order counts, and refusals
        // by their plain error text.
        EXPECT_EQ(a.ok ? json::write(a.value) : a.error, c.answer) << c.command;
    }
}

}  // namespace
}  // namespace vedeve::app
