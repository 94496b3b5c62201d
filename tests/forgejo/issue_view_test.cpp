/*
 * Tests `issue view` through the real binary against the fake forge. The issue comes from
 * repos/<owner>/<repo>/issues/<n>, and only with --comments from its /comments route with
 * limit=50. Expected outputs pin the rendering: a heading with number, title and state, an author
 * line, the body or a placeholder, and each comment after a --- separator. They also show that
 * dates and times are printed in the offset written in the answer, that a failure while fetching
 * comments comes after the issue is printed, and that a member of the wrong type fails the parse.
 */
#include "forge_cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvo::testing {
namespace {

using ::testing::HasSubstr;

// The issue is written at 23:59 in +02:00; the expected output prints its date in that same
// offset, without converting to UTC.
constexpr const char* kIssue = R"({
  "id": 991, "number": 12, "title": "Flaky test in ci", "state": "open",
  "body": "Steps:\n1. run\n2. fail",
  "user": {"id": 3, "login": "mira"},
  "created_at": "2024-03-05T23:59:00+02:00",
  "html_url": "https://forge.example.com/corvane/talvo/issues/12",
  "labels": []
})";

// Comment times are shown to the minute in their own offset: "00:01:30.5-07:30" prints as 00:01,
// so seconds, fractions and the offset itself are dropped.
TEST(IssueView, PrintsTheIssueAndItsCommentsInTheirOwnOffsets) {
  ForgeCli cli;
  cli.forge.on("GET", "repos/corvane/talvo/issues/12", jsonAnswer(kIssue));
  cli.forge.on("GET", "repos/corvane/talvo/issues/12/comments", "limit=50", jsonAnswer(R"([
    {"id": 1, "body": "first", "user": {"login": "ana"}, "created_at": "2024-03-05T23:59:00+02:00"},
    {"id": 2, "body": "second\nline", "user": {"login": "bo"}, "created_at": "2024-03-06T00:01:30.5-07:30"}
  ])"));

  const auto result = cli.run({"issue", "view", "corvane/talvo", "12", "--comments"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "# #12 Flaky test in ci (open)\n\n"
            "@mira \u00b7 2024-03-05 \u00b7 https://forge.example.com/corvane/talvo/issues/12\n\n"
            "Steps:\n1. run\n2. fail\n"
            "\n---\n**@ana** \u00b7 2024-03-05 23:59\n\nfirst\n"
            "\n---\n**@bo** \u00b7 2024-03-06 00:01\n\nsecond\nline\n");
  const auto issue = cli.forge.requestsTo("GET", "repos/corvane/talvo/issues/12");
  ASSERT_EQ(issue.size(), 1u);
  EXPECT_EQ(issue[0].header("Authorization"), "token test-token");
  EXPECT_EQ(issue[0].header("Accept"), "application/json");
  EXPECT_EQ(issue[0].body, "");
  const auto comments = cli.forge.requestsTo("GET", "repos/corvane/talvo/issues/12/comments");
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].query, "limit=50");
}

// A null user gives an author line of just "@", and an empty body prints the _(no body)_
// placeholder.
TEST(IssueView, EmptyBodyAndMissingMembers) {
  ForgeCli cli;
  // 23:30 at -01:00 would fall on the next day in UTC, yet the printed date is the one written in
  // the answer.
  cli.forge.on("GET", "repos/corvane/talvo/issues/4", jsonAnswer(R"({"number": 4, "title": "T", "state": "closed",
    "body": "", "created_at": "2023-12-31T23:30:00-01:00", "html_url": "u", "user": null})"));

  const auto result = cli.run({"issue", "view", "4", "--repo", "corvane/talvo"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "# #4 T (closed)\n\n@ \u00b7 2023-12-31 \u00b7 u\n\n_(no body)_\n");
  EXPECT_EQ(cli.forge.requests().size(), 1u);  // no comments without --comments
}

// The issue is fetched and printed before the comments, so a 500 on the comments leaves the issue
// on standard output while the exit code is still 1.
TEST(IssueView, CommentFailureComesAfterTheIssue) {
  ForgeCli cli;
  cli.forge.on("GET", "repos/corvane/talvo/issues/12", jsonAnswer(kIssue));
  cli.forge.on("GET", "repos/corvane/talvo/issues/12/comments", jsonAnswer("boom\n", 500));

  const auto result = cli.run({"issue", "view", "corvane/talvo", "12", "--comments"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out, HasSubstr("Steps:\n1. run\n2. fail\n"));
  EXPECT_THAT(result.err, HasSubstr("Error: fetching comments: Forgejo returned HTTP 500: boom\n"));
}

TEST(IssueView, WrongTypedMembersAreErrors) {
  // Each answer must fail: a number given as a string or with a fraction, a user that is not an
  // object, a non-string login, a created_at that is not a timestamp string, a top-level array,
  // and text after the JSON value.
  const std::vector<std::string> issues = {
      R"({"number": "12", "title": "T"})",
      R"({"number": 12.5})",
      R"({"number": 12, "user": "mira"})",
      R"({"number": 12, "user": {"login": 5}})",
      R"({"number": 12, "created_at": "yesterday"})",
      R"({"number": 12, "created_at": 1700000000})",
      R"(["not", "an", "object"])",
      R"({"number": 12} trailing)",
  };
  ForgeCli cli;
  for (const auto& body : issues) {
    cli.forge.on("GET", "repos/corvane/talvo/issues/12", jsonAnswer(body));
    const auto result = cli.run({"issue", "view", "corvane/talvo", "12"});
    EXPECT_EQ(result.exitCode, 1) << body;
    EXPECT_THAT(result.err, HasSubstr("Error: parsing response: ")) << body;
    EXPECT_EQ(result.out, "") << body;
  }

  cli.forge.on("GET", "repos/corvane/talvo/issues/12", jsonAnswer(kIssue));
  // A bad comment member fails the same way, but with "fetching comments: " in front of the parse
  // error.
  cli.forge.on("GET", "repos/corvane/talvo/issues/12/comments", jsonAnswer(R"([{"id": 1, "created_at": false}])"));
  const auto result = cli.run({"issue", "view", "corvane/talvo", "12", "--comments"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("Error: fetching comments: parsing response: "));
}

TEST(IssueView, NotFoundQuotesTheTrimmedAnswer) {
  ForgeCli cli;
  // No route is registered for issue 77, so the fake forge's unmatched-route answer is what the
  // client reports, trimmed of its trailing newline.
  const auto result = cli.run({"issue", "view", "corvane/talvo", "77"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("Error: Forgejo returned HTTP 404: 404 page not found\n"));
}

}  // namespace
}  // namespace talvo::testing
