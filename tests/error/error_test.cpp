/*
 * Checks the error type's three text forms (for display, for IPC and for debugging) and how the
 * TRY macro carries an error up through nested calls. The small functions half, quarter and check
 * exist to give TRY a chain to run through.
 */
#include <fcntl.h>

#include <gtest/gtest.h>

#include "error/error.hpp"

using vedeve::Result;
using vedeve::error::AppError;
using vedeve::error::DbError;
using vedeve::error::IoError;
using vedeve::error::msg;

// The IPC form is the display text as a JSON string, so quotes, backslashes and newlines are
// escaped and an empty message becomes a pair of quotes.
TEST(AppError, DisplayAndIpcText) {
    struct Case {
        AppError err;
        std::string display;
        std::string ipc;
    };
    std::vector<Case> cases = {
        {msg(""), "", "\"\""},
        {msg("Sign in to VuskFolio first"), "Sign in to VuskFolio first", "\"Sign in to VuskFolio first\""},
        {msg("a \"quoted\" \\ back\nline"), "a \"quoted\" \\ back\nline", R"("a \"quoted\" \\ back\nline")"},
        {AppError(IoError::from_errno(2)), "No such file or directory (os error 2)",
         "\"No such file or directory (os error 2)\""},
        {AppError(DbError::query_returned_no_rows()), "Query returned no rows", "\"Query returned no rows\""},
        {AppError(IoError::custom("The drive went away")), "The drive went away", "\"The drive went away\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.err.display(), c.display);
        EXPECT_EQ(c.err.to_ipc_json(), c.ipc);
        EXPECT_FALSE(c.err.cause().has_value());
    }
}

TEST(AppError, MissingFileOpensAsIoError) {
    int fd = ::open("/nonexistent/vedeve/file", O_RDONLY);
    ASSERT_EQ(fd, -1);
    // Reads errno, so no call that might change it may come between the failed open and this line.
    AppError e = vedeve::error::last_os_error();
    EXPECT_TRUE(e.is_io());
    EXPECT_EQ(e.display(), "No such file or directory (os error 2)");
}

// Passing true spreads the form over indented lines.
TEST(AppError, DebugForms) {
    EXPECT_EQ(msg("a\"b").debug(), "Msg(\"a\\\"b\")");
    EXPECT_EQ(msg("x").debug(true), "Msg(\n    \"x\",\n)");
    EXPECT_EQ(AppError(IoError::from_errno(2)).debug(),
              "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
    EXPECT_EQ(AppError(DbError::query_returned_no_rows()).debug(), "Db(QueryReturnedNoRows)");
}

namespace {
Result<int> half(int v) {
    if (v % 2) return vedeve::fail("odd");
    return v / 2;
}
// TRY yields the value or returns the error from the enclosing function at once.
Result<int> quarter(int v) {
    int h = TRY(half(v));
    return TRY(half(h));
}
// The error passes from a Result<int> into a Result<void>; the value is dropped.
Result<void> check(int v) {
    TRY(quarter(v));
    return {};
}
}  // namespace

TEST(Result, TryPropagatesTheFirstError) {
    EXPECT_EQ(*quarter(8), 2);
    // 6 halves to 3, so the second step is the one that fails.
    EXPECT_EQ(quarter(6).error().display(), "odd");
    EXPECT_TRUE(check(4).has_value());
    EXPECT_EQ(check(2).error().display(), "odd");
}
