/*
 * Runs the talvo `ci workflow list` and `ci workflow run` commands against the fake forge. `list`
 * reads the contents of `.forgejo/workflows` and prints a two-column table. `run` posts a JSON
 * body with the ref to the workflow's `dispatches` endpoint. The tests check table layout,
 * headers, how HTTP and decoding errors are wrapped, TLS failure when the test CA is removed from
 * the environment, and the single-argument rule.
 */
#include "forge_cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvo::testing {
namespace {

using ::testing::HasSubstr;

// Contents API path for the workflows directory.
const std::string kWorkflows = "repos/corvane/talvo/contents/.forgejo/workflows";

TEST(WorkflowList, PrintsEveryEntryOfTheDirectory) {
  ForgeCli cli;
  cli.forge.on("GET", kWorkflows, jsonAnswer(R"([
    {"name": "ci.yml", "path": ".forgejo/workflows/ci.yml", "type": "file", "size": 120},
    {"name": "a-very-long-workflow-file-name-over-forty.yml", "path": ".forgejo/workflows/a.yml", "type": "file"},
    {"name": "shared", "path": ".forgejo/workflows/shared", "type": "dir"}
  ])"));

  const auto result = cli.run({"ci", "workflow", "list"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  // FILE is 40 characters wide plus a space. A longer name is printed whole with one space, which
  // pushes the path right. Directory entries are listed too.
  EXPECT_EQ(result.out, "FILE                                     PATH\n" + std::string(80, '-') + "\n" +
                            "ci.yml                                   .forgejo/workflows/ci.yml\n"
                            "a-very-long-workflow-file-name-over-forty.yml .forgejo/workflows/a.yml\n"
                            "shared                                   .forgejo/workflows/shared\n");
  const auto requests = cli.forge.requestsTo("GET", kWorkflows);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "token test-token");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST(WorkflowList, EmptyDirectoryAndFailures) {
  struct Case {
    CannedResponse answer;
    int exitCode;
    std::string out;
    std::string err;
  };
  // An empty array prints a message and exits 0. An HTTP error body is quoted as received,
  // trailing newline included. The cases then cover an object instead of an array, a number as a
  // name, and truncated JSON, where only the prefix is checked.
  const std::vector<Case> cases = {
      {jsonAnswer("[]"), 0, "no workflows found\n", ""},
      {jsonAnswer("{\"message\":\"GetContentsOrList\",\"url\":\"https://forge/api/swagger\"}\n", 404), 1, "",
       "Error: listing workflows: HTTP 404: {\"message\":\"GetContentsOrList\",\"url\":\"https://forge/api/swagger\"}\n\n"},
      {jsonAnswer(R"({"name": "ci.yml"})"), 1, "", "Error: listing workflows: cannot read object into workflow file list"},
      {jsonAnswer(R"([{"name": 5}])"), 1, "", "Error: listing workflows: cannot read number 5"},
      {jsonAnswer("[{"), 1, "", "Error: listing workflows: "},
  };
  for (const auto& c : cases) {
    ForgeCli cli;
    cli.forge.on("GET", kWorkflows, c.answer);
    const auto result = cli.run({"ci", "workflow", "list"});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.answer.body;
    EXPECT_EQ(result.out, c.out) << c.answer.body;
    // An empty expected error means stderr must be exactly empty.
    if (c.err.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_THAT(result.err, HasSubstr(c.err)) << c.answer.body;
    }
  }
}

TEST(WorkflowList, CertificateNotTrustedWithoutTheTestCA) {
  ForgeCli cli;
  cli.forge.on("GET", kWorkflows, jsonAnswer("[]"));
  auto options = cli.options();
  options.env.erase("SSL_CERT_FILE");
  // Without `SSL_CERT_FILE` and `SSL_CERT_DIR` the fake server's certificate cannot be verified,
  // so the request fails before any answer arrives.
  options.unsetEnv = {"SSL_CERT_FILE", "SSL_CERT_DIR"};

  const auto result = cli.run({"ci", "workflow", "list"}, options);

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("Error: listing workflows: Get \"https://" + cli.forge.host() + "/api/v1/" +
                                    kWorkflows + "\": SSL certificate problem"));
}

TEST(WorkflowRun, DispatchesOnTheRef) {
  struct Case {
    std::vector<std::string> flags;
    std::string body;
    std::string out;
  };
  // The ref defaults to `main`. Quotes and backslashes are escaped in the JSON body, and the
  // printed ref is quoted with the same escapes.
  const std::vector<Case> cases = {
      {{}, R"({"ref":"main"})", "Dispatched ci.yml on ref \"main\"\n"},
      {{"--ref", "feat/\"q\"\\x"}, R"({"ref":"feat/\"q\"\\x"})", "Dispatched ci.yml on ref \"feat/\\\"q\\\"\\\\x\"\n"},
  };
  for (const auto& c : cases) {
    ForgeCli cli;
    // A 204 with an empty body counts as success.
    cli.forge.on("POST", "repos/corvane/talvo/actions/workflows/ci.yml/dispatches", jsonAnswer("", 204));
    std::vector<std::string> args{"ci", "workflow", "run", "ci.yml"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    const auto result = cli.run(args);

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    const auto posts = cli.forge.requestsTo("POST", "repos/corvane/talvo/actions/workflows/ci.yml/dispatches");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, c.body);
    EXPECT_EQ(posts[0].header("Authorization"), "token test-token");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
    EXPECT_EQ(posts[0].header("Accept"), "application/json");
  }
}

TEST(WorkflowRun, FailuresAndArgumentCounts) {
  ForgeCli cli;
  cli.forge.on("POST", "repos/o/r/actions/workflows/missing.yml/dispatches",
               jsonAnswer("{\"message\":\"workflow not found\"}", 422));

  // `--repo o/r` changes the request path, and the 422 body is quoted in the error.
  const auto refused = cli.run({"ci", "workflow", "run", "missing.yml", "--repo", "o/r"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("Error: dispatching workflow: HTTP 422: {\"message\":\"workflow not found\"}\n"));
  EXPECT_EQ(refused.out, "");

  // A newline in the name fails URL parsing before any request is sent.
  const auto control = cli.run({"ci", "workflow", "run", "bad\nname.yml"});
  EXPECT_EQ(control.exitCode, 1);
  EXPECT_THAT(control.err, HasSubstr("Error: dispatching workflow: parse "));
  EXPECT_THAT(control.err, HasSubstr("invalid control character in URL"));

  const auto none = cli.run({"ci", "workflow", "run"});
  const auto two = cli.run({"ci", "workflow", "run", "a.yml", "b.yml"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_THAT(none.err, HasSubstr("Error: accepts 1 arg(s), received 0\n"));
  EXPECT_EQ(two.exitCode, 1);
  EXPECT_THAT(two.err, HasSubstr("Error: accepts 1 arg(s), received 2\n"));
  // Only the 422 dispatch reached the server; the bad name and the wrong argument counts sent
  // nothing.
  EXPECT_EQ(cli.forge.requests().size(), 1u);
}

}  // namespace
}  // namespace talvo::testing
