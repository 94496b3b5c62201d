// `talvo codesearch repos` and `search` against a fake Sourcebot over HTTPS.

#include "support/fake_server.hpp"
#include "support/run_talvo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace talvo::testing {
namespace {

// Each test gets a fake HTTPS Sourcebot using the test server certificate, plus an empty temporary
// HOME. SetUp starts the server before any run.
class Codesearch : public ::testing::Test {
 protected:
  Codesearch() : server(testCertificates().server) {}

  void SetUp() override { server.start(); }

  // Inserts --host right after the first two arguments, so args must hold at least the subcommand
  // pair. For example, {"codesearch","repos"} becomes {"codesearch","repos","--host",<host:port>}.
  RunResult talvo(std::vector<std::string> args, std::map<std::string, std::string> env = {{"SOURCEBOT_TOKEN", "tok"}}) {
    args.insert(args.begin() + 2, {"--host", server.hostPort()});
    RunOptions options;
    // SSL_CERT_FILE names the test CA so the fake server's certificate verifies. HOME points at
    // the temporary directory so the token file lookup lands there.
    options.env = {{"SSL_CERT_FILE", testCertificates().caFile}, {"HOME", home.path()}};
    // Entries from the caller override these defaults. The default argument supplies
    // SOURCEBOT_TOKEN=tok, and passing {} drops it.
    for (auto& [name, value] : env) options.env[name] = value;
    options.unsetEnv = {"SSL_CERT_DIR"};
    // With no token given, the variable is removed outright so an inherited SOURCEBOT_TOKEN cannot
    // satisfy the lookup.
    if (env.count("SOURCEBOT_TOKEN") == 0) options.unsetEnv.push_back("SOURCEBOT_TOKEN");
    return runTalvo(args, options);
  }

  // The directory is created first because the temporary HOME starts empty. The content is written
  // verbatim so tests can check that whitespace is trimmed.
  void writeTokenFile(const std::string& content) {
    std::filesystem::create_directories(home.path() + "/.config/talvo");
    std::ofstream(home.path() + "/.config/talvo/sourcebot-token") << content;
  }

  FakeServer server;
  TempDir home;
};

// Names are padded by characters, not bytes, to a fixed column followed by two spaces. "café"
// counts é as one character, so its URL lines up with the talvo line. The 70-character name is
// wider than the column and gets only the two-space separator.
TEST_F(Codesearch, ListsReposPaddedByCharacters) {
  const std::string longName = "git.example.com/corvane/a-repository-name-longer-than-fifty-characters";
  // Unknown fields such as extra are ignored, and entries missing repoId or other fields still
  // parse.
  server.on("/api/repos", CannedResponse{200, R"([
    {"repoId": 1, "repoName": "git.example.com/corvane/talvo", "repoDisplayName": "corvane/talvo",
     "codeHostType": "gitea", "webUrl": "https://git.example.com/corvane/talvo", "indexedAt": "2024-01-01T00:00:00Z",
     "extra": {"ignored": true}},
    {"repoName": "git.example.com/corvane/café", "webUrl": "https://git.example.com/corvane/caf%C3%A9"},
    {"repoName": ")" + longName + R"(", "webUrl": "https://x/long"}])"});
  auto result = talvo({"codesearch", "repos"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "git.example.com/corvane/talvo                       https://git.example.com/corvane/talvo\n"
            "git.example.com/corvane/café                        https://git.example.com/corvane/caf%C3%A9\n" +
                longName + "  https://x/long\n");
  // Exactly one GET is sent, carrying the token from SOURCEBOT_TOKEN as a Bearer header.
  const auto requests = server.requestsTo("/api/repos");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
}

TEST_F(Codesearch, SaysWhenNothingIsIndexed) {
  server.on("/api/repos", CannedResponse{200, "[]"});
  auto result = talvo({"codesearch", "repos"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "No repositories indexed.\n");
}

// The chunk line number comes from the first match range's start: 12, even though 11 is smaller. A
// chunk with no ranges falls back to contentStart, giving 10. Trailing newlines in a chunk are
// dropped and later lines are not indented. A file without webUrl gets no URL line, and each file
// ends with a blank line.
TEST_F(Codesearch, PrintsFilesAndChunks) {
  server.on("/api/search", CannedResponse{200, R"({
    "files": [
      {"fileName": {"text": "src/main.go", "matchRanges": []}, "repository": "git.example.com/corvane/talvo",
       "language": "Go", "webUrl": "https://git.example.com/corvane/talvo/src/main.go",
       "chunks": [
         {"content": "func main() {\n", "contentStart": {"lineNumber": 10, "column": 1},
          "matchRanges": [{"start": {"lineNumber": 12}, "end": {"lineNumber": 12}}, {"start": {"lineNumber": 11}}]},
         {"content": "a := 1\nb := 2\n\n\n", "contentStart": {"lineNumber": 10}, "matchRanges": []}
       ]},
      {"fileName": {"text": "README.md"}, "repository": "other", "chunks": [{"content": "x", "contentStart": {"lineNumber": 3}}]}
    ],
    "stats": {"totalMatchCount": 7, "fileCount": 2, "duration": 5}})"});
  auto result = talvo({"codesearch", "search", "main"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "# 7 match(es) across 2 file(s)\n"
            "\n"
            "## src/main.go  [git.example.com/corvane/talvo]\n"
            "   https://git.example.com/corvane/talvo/src/main.go\n"
            "   L12: func main() {\n"
            "   L10: a := 1\n"
            "b := 2\n"
            "\n"
            "## README.md  [other]\n"
            "   L3: x\n"
            "\n");
  const auto requests = server.requestsTo("/api/search");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The default request sends matches 5 along with the query.
  EXPECT_EQ(requests[0].body, R"({"query":"main","matches":5})");
}

// Whether there are results depends on the file list alone. Stats claiming 4 matches still print
// "No results." when files is empty, and missing stats print as 0.
TEST_F(Codesearch, FileListDecidesWhetherThereAreResults) {
  server.on("/api/search", CannedResponse{200, R"({"files": [], "stats": {"totalMatchCount": 4, "fileCount": 1}})"});
  auto none = talvo({"codesearch", "search", "q"});
  ASSERT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "No results.\n");

  server.on("/api/search", CannedResponse{200, R"({"files": [{"fileName": {"text": "f"}, "repository": "r"}]})"});
  auto zeroStats = talvo({"codesearch", "search", "q"});
  ASSERT_EQ(zeroStats.exitCode, 0) << zeroStats.err;
  EXPECT_EQ(zeroStats.out, "# 0 match(es) across 0 file(s)\n\n## f  [r]\n\n");
}

// repos is sent only when --repo is given, and each value is kept whole ("c,d" is not split).
// matches is left out when 0 but sent when negative. Keys go in the order query, repos, matches,
// with quotes in the query escaped. A null files list is accepted.
TEST_F(Codesearch, SendsReposAndMatchesOnlyWhenSet) {
  server.on("/api/search", CannedResponse{200, R"({"files": null})"});
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--repo", "a/b", "--repo", "c,d", "--matches", "0"}, R"({"query":"say \"hi\"","repos":["a/b","c,d"]})"},
      {{"--matches", "-3"}, R"({"query":"say \"hi\"","matches":-3})"},
      {{"--matches", "20", "--repo", "x"}, R"({"query":"say \"hi\"","repos":["x"],"matches":20})"},
  };
  for (const auto& [flags, body] : cases) {
    // Clearing recorded requests lets the size check count only this case's request.
    server.clear();
    std::vector<std::string> args{"codesearch", "search", "say \"hi\""};
    args.insert(args.end(), flags.begin(), flags.end());
    auto result = talvo(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(server.requestsTo("/api/search").size(), 1u);
    EXPECT_EQ(server.requestsTo("/api/search")[0].body, body);
  }
}

// A non-2xx status exits 1 with nothing on stdout, and the body is trimmed into the message. A
// non-JSON body and a lineNumber of the wrong type both fail under "parsing response: ".
TEST_F(Codesearch, ReportsServerAndParseErrors) {
  server.on("/api/repos", CannedResponse{503, "  down for maintenance\n", "text/plain"});
  auto status = talvo({"codesearch", "repos"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_EQ(status.out, "");
  EXPECT_NE(status.err.find("\nSourcebot returned HTTP 503: down for maintenance\n"), std::string::npos) << status.err;

  server.on("/api/search", CannedResponse{200, "<html>"});
  auto parse = talvo({"codesearch", "search", "q"});
  EXPECT_EQ(parse.exitCode, 1);
  EXPECT_NE(parse.err.find("\nparsing response: "), std::string::npos) << parse.err;

  server.on("/api/search", CannedResponse{200, R"({"files": [{"chunks": [{"contentStart": {"lineNumber": "7"}}]}]})"});
  auto wrongType = talvo({"codesearch", "search", "q"});
  EXPECT_EQ(wrongType.exitCode, 1);
  EXPECT_NE(wrongType.err.find("\nparsing response: "), std::string::npos) << wrongType.err;
}

// The environment variable is checked before the home file.
TEST_F(Codesearch, FindsTheTokenInEnvironmentThenHomeFile) {
  server.on("/api/repos", CannedResponse{200, "[]"});
  const std::string missing =
      "\nno Sourcebot token found; set SOURCEBOT_TOKEN or write token to ~/.config/talvo/sourcebot-token\n";

  auto none = talvo({"codesearch", "repos"}, {});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find(missing), std::string::npos) << none.err;

  // A whitespace-only file counts as no token, and so does an empty SOURCEBOT_TOKEN. Both fail
  // before any request is sent.
  writeTokenFile(" \n\t ");
  auto blank = talvo({"codesearch", "repos"}, {{"SOURCEBOT_TOKEN", ""}});
  EXPECT_EQ(blank.exitCode, 1);
  EXPECT_NE(blank.err.find(missing), std::string::npos) << blank.err;
  EXPECT_TRUE(server.requests().empty());

  // The file content is trimmed, so the header carries "file-token".
  writeTokenFile("  file-token\n");
  auto fromFile = talvo({"codesearch", "repos"}, {});
  ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
  // With both sources present, the environment token wins over the file token.
  auto fromEnv = talvo({"codesearch", "repos"}, {{"SOURCEBOT_TOKEN", "env-token"}});
  ASSERT_EQ(fromEnv.exitCode, 0) << fromEnv.err;
  const auto requests = server.requestsTo("/api/repos");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer file-token");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer env-token");
}

// Argument counts are checked before any request is made. An extra word on a leaf is reported as
// an unknown command under the full command path.
TEST_F(Codesearch, ChecksPositionalArguments) {
  auto noQuery = talvo({"codesearch", "search"});
  EXPECT_EQ(noQuery.exitCode, 1);
  EXPECT_NE(noQuery.err.find("\naccepts 1 arg(s), received 0\n"), std::string::npos) << noQuery.err;
  auto extra = talvo({"codesearch", "repos", "extra"});
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_NE(extra.err.find("\nunknown command \"extra\" for \"talvo codesearch repos\"\n"), std::string::npos) << extra.err;
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace talvo::testing
