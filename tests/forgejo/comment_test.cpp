/*
 * Tests for the `comment` command, run through the real binary by ForgeCli against a fake forge
 * that answers only the routes registered with `on` and records every request. Each test registers
 * canned answers, runs the command, then checks the exit code, standard output, standard error and
 * the recorded requests. The cases cover how the repository is chosen (positional argument,
 * --repo, or the git remote) and how the body is taken from --body or standard input. They also
 * pin the order in which argument, body, repository and token errors are reported, and show that
 * refusals, malformed answers and an untrusted certificate each end as one "Error: " line.
 */
#include "forge_cli.hpp"

#include "common/json.hpp"
#include "common/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Compares the decoded "body" member rather than the raw JSON text, so escaping differences don't
// matter; a request that is not JSON or has no body member yields a marker string that can't equal
// any expected body, so the test fails instead of passing silently.
std::string bodyOf(const RecordedRequest& request) {
  auto parsed = json::parse(request.body);
  return parsed && parsed->contains("body") ? (*parsed)["body"].get<std::string>() : "<no body member>";
}

// Only the positional repository has a canned answer, so the exit code 0 and the total of one
// request prove that --repo other/name was ignored; the printed 4242 is the id from the 201
// answer.
TEST(Comment, PostsToThePositionalRepositoryOverTheFlag) {
  ForgeCli cli;
  cli.forge.on("POST", "repos/corvane/talvo/issues/5/comments", jsonAnswer(R"({"id": 4242, "body": "hello"})", 201));

  const auto result = cli.run({"comment", "corvane/talvo", "5", "--repo", "other/name", "--body", "hello"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "4242\n");
  EXPECT_EQ(result.err, "");
  const auto posts = cli.forge.requestsTo("POST", "repos/corvane/talvo/issues/5/comments");
  ASSERT_EQ(posts.size(), 1u);
  // The request body is compact JSON with the single member "body", byte for byte.
  EXPECT_EQ(posts[0].body, R"({"body":"hello"})");
  EXPECT_EQ(posts[0].header("Authorization"), "token test-token");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].header("Accept"), "application/json");
  EXPECT_EQ(cli.forge.requests().size(), 1u);
}

TEST(Comment, StandardInputBodyIsPostedUnchanged) {
  ForgeCli cli;
  cli.forge.on("POST", "repos/corvane/talvo/issues/9/comments", jsonAnswer(R"({"id": 7})", 201));
  // An empty --body together with --stdin still reads standard input.
  for (const std::vector<std::string>& flags : {std::vector<std::string>{"--stdin"}, {"--stdin", "--body="}}) {
    // Resets the fake between the two flag sets so that each run's post count is checked on its
    // own.
    cli.forge.clear();
    auto options = cli.options();
    options.input = "## Notes\n\n  * one \"quoted\" line\n";
    // With --repo given, the single positional "9" is taken as the issue number.
    std::vector<std::string> args{"comment", "9", "--repo", "corvane/talvo"};
    args.insert(args.end(), flags.begin(), flags.end());

    const auto result = cli.run(args, options);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "7\n");
    const auto posts = cli.forge.requestsTo("POST", "repos/corvane/talvo/issues/9/comments");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(bodyOf(posts[0]), "## Notes\n\n  * one \"quoted\" line\n");
  }
}

// A body of two spaces is not treated as empty, unlike a missing body or empty standard input,
// which fail with the empty-body error.
TEST(Comment, WhiteSpaceBodyIsPostedAsItIs) {
  ForgeCli cli;
  cli.forge.on("POST", "repos/a/b/issues/1/comments", jsonAnswer(R"({"id": 1})", 201));
  const auto result = cli.run({"comment", "a/b", "1", "--body", "  "});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  ASSERT_EQ(cli.forge.requests().size(), 1u);
  EXPECT_EQ(bodyOf(cli.forge.requests()[0]), "  ");
}

// Argument and body errors come before the token lookup: with no token anywhere, each case
// still reports its own message and nothing reaches the server.
TEST(Comment, ArgumentAndBodyErrorsComeBeforeTheToken) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  // "-3" comes after "--" so it reaches the issue check instead of being read as a flag; ForgeCli
  // inserts --host before that "--". The 20-digit value exceeds any 64-bit integer and gets the
  // same message as "abc" or "12x"; " 7" shows that a leading space is not trimmed.
  const std::vector<Case> cases = {
      {{"comment", "corvane/talvo", "0", "--body", "x"}, "", "issue must be a positive integer, got \"0\""},
      {{"comment", "corvane/talvo", "--body", "x", "--", "-3"}, "", "issue must be a positive integer, got \"-3\""},
      {{"comment", "corvane/talvo", "abc", "--body", "x"}, "", "issue must be a positive integer, got \"abc\""},
      {{"comment", "corvane/talvo", "12x", "--body", "x"}, "", "issue must be a positive integer, got \"12x\""},
      {{"comment", "corvane/talvo", "99999999999999999999", "--body", "x"}, "",
       "issue must be a positive integer, got \"99999999999999999999\""},
      {{"issue", "view", "corvane/talvo", " 7"}, "", "issue must be a positive integer, got \" 7\""},
      {{"comment", "corvane/talvo", "3", "--stdin", "--body", "x"}, "text", "--body and --stdin are mutually exclusive"},
      {{"comment", "corvane/talvo", "3", "--stdin"}, "", "comment body is empty; use --body or --stdin"},
      {{"comment", "corvane/talvo", "3"}, "", "comment body is empty; use --body or --stdin"},
  };
  ForgeCli cli;
  for (const auto& c : cases) {
    auto options = cli.options();
    // The token is dropped from the prepared environment and also listed in unsetEnv, so no
    // FORGEJO_TOKEN is seen during the run.
    options.env.erase("FORGEJO_TOKEN");
    options.unsetEnv = {"FORGEJO_TOKEN"};
    options.input = c.input;

    const auto result = cli.run(c.args, options);

    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_THAT(result.err, HasSubstr("Error: " + c.message + "\n")) << c.message;
    // Each case must fail on its own check, never on the token lookup that comes later.
    EXPECT_THAT(result.err, Not(HasSubstr("no token found"))) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
  }
  // Checked once after all cases: no case got as far as sending anything.
  EXPECT_TRUE(cli.forge.requests().empty());
}

// With valid arguments the token lookup is reached, so the missing-token message appears, still
// before any request.
TEST(Comment, MissingTokenIsReportedAfterTheArgumentsPass) {
  ForgeCli cli;
  auto options = cli.options();
  options.env.erase("FORGEJO_TOKEN");
  options.unsetEnv = {"FORGEJO_TOKEN"};
  const auto result = cli.run({"comment", "corvane/talvo", "3", "--body", "x"}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("Error: no token found; set FORGEJO_TOKEN or configure tea\n"));
  EXPECT_TRUE(cli.forge.requests().empty());
}

// Runs git in the given directory; a failing ASSERT_TRUE here only returns from this helper, so
// the calling test keeps running and reports any later failures too.
void git(const std::string& dir, std::vector<std::string> args) {
  process::Options options;
  options.argv = {"git"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.directory = dir;
  auto outcome = process::runChecked(options);
  ASSERT_TRUE(outcome) << outcome.error().message();
}

TEST(Comment, RepositoryIsInferredFromTheGitRemote) {
  ForgeCli cli;
  TempDir work;
  git(work.path(), {"init", "-q"});
  git(work.path(), {"remote", "add", "origin", "git@forge.example.com:corvane/talvo.git"});
  cli.forge.on("POST", "repos/corvane/talvo/issues/7/comments", jsonAnswer(R"({"id": 31})", 201));
  cli.forge.on("GET", "repos/corvane/talvo/issues/7",
               jsonAnswer(R"({"number": 7, "title": "T", "state": "open", "body": "b", "user": {"login": "x"},
                              "created_at": "2024-01-02T03:04:05Z", "html_url": "u"})"));
  auto options = cli.options();
  // The command runs inside the fresh work tree, so repository inference reads that tree's origin
  // remote.
  options.directory = work.path();

  // With no repository given, the single positional argument is the issue number, and both
  // commands derive "corvane/talvo" from the remote.
  const auto posted = cli.run({"comment", "7", "--body", "hi"}, options);
  const auto viewed = cli.run({"issue", "view", "7"}, options);

  EXPECT_EQ(posted.exitCode, 0) << posted.err;
  EXPECT_EQ(posted.out, "31\n");
  EXPECT_EQ(viewed.exitCode, 0) << viewed.err;
  EXPECT_THAT(viewed.out, HasSubstr("# #7 T (open)"));
}

TEST(Comment, GitRemoteFailureComesBeforeAnInvalidIssue) {
  ForgeCli cli;
  TempDir outside;  // not a git working copy
  auto options = cli.options();
  options.directory = outside.path();
  // GIT_CEILING_DIRECTORIES keeps git from searching parent directories, so a checkout that
  // happens to contain the temporary directory can't supply an origin.
  options.env["GIT_CEILING_DIRECTORIES"] = outside.path();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"comment", "abc", "--body", "x"},
                                               {"issue", "view", "abc"}}) {
    const auto result = cli.run(args, options);
    EXPECT_EQ(result.exitCode, 1);
    // The failed repository inference is reported first, so "abc" is never checked as an issue
    // number.
    EXPECT_THAT(result.err, HasSubstr("Error: --repo not set and could not infer from git remote: git remote get-url origin: "));
    EXPECT_THAT(result.err, Not(HasSubstr("positive integer")));
  }
  EXPECT_TRUE(cli.forge.requests().empty());
}

TEST(Comment, ServerRefusalsAndUndecodableAnswers) {
  struct Case {
    CannedResponse answer;
    std::string message;
  };
  // A non-2xx status is a refusal even when the body decodes (302 with a valid id); padding around
  // the 401 body is trimmed in the message. A 201 whose answer is not JSON, has a string or
  // fractional id, or is an array fails while parsing.
  const std::vector<Case> cases = {
      {jsonAnswer("  \n{\"message\":\"token is required\"}\n\t", 401),
       "Forgejo returned HTTP 401: {\"message\":\"token is required\"}"},
      {jsonAnswer(R"({"id": 1})", 302), "Forgejo returned HTTP 302: {\"id\": 1}"},
      {jsonAnswer("not json", 201), "parsing response: "},
      {jsonAnswer(R"({"id": "12"})", 201), "parsing response: "},
      {jsonAnswer(R"({"id": 1.5})", 201), "parsing response: "},
      {jsonAnswer(R"([1, 2])", 201), "parsing response: "},
  };
  ForgeCli cli;
  for (const auto& c : cases) {
    // Every case registers an answer on the same route; the test relies on the latest registration
    // being served.
    cli.forge.on("POST", "repos/corvane/talvo/issues/2/comments", c.answer);
    const auto result = cli.run({"comment", "corvane/talvo", "2", "--body", "x"});
    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_THAT(result.err, HasSubstr("Error: " + c.message)) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
  }
}

TEST(Comment, UntrustedCertificateIsRefused) {
  ForgeCli cli;
  cli.forge.on("POST", "repos/corvane/talvo/issues/2/comments", jsonAnswer(R"({"id": 1})", 201));
  auto options = cli.options();
  // Without SSL_CERT_FILE or SSL_CERT_DIR the test CA is not trusted, so the TLS handshake fails
  // and the error names the full URL under /api/v1, prefixed by the method as "Post".
  options.env.erase("SSL_CERT_FILE");
  options.unsetEnv = {"SSL_CERT_FILE", "SSL_CERT_DIR"};

  const auto result = cli.run({"comment", "corvane/talvo", "2", "--body", "x"}, options);

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("Error: Post \"https://" + cli.forge.host() +
                                    "/api/v1/repos/corvane/talvo/issues/2/comments\": SSL certificate problem"));
  EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace talvo::testing
