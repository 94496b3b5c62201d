// `matrix-send` and `matrix-read` through the real binary against a fake homeserver.

#include "support/fake_matrix.hpp"
#include "support/run_talvo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace talvo::matrix {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The leading '!' of the room ID is percent-escaped as %21 in request paths, while ':' stays as it
// is.
const std::string kRoom = "!room:example.com";
const std::string kEmptyBody = "message body is empty; use --body or --stdin";
const std::string kNoToken =
    "no Matrix token found; set MATRIX_TOKEN, run 'talvo matrix provision --save', or set MATRIX_BOT_TOKEN";

// Each test gets a fresh fake homeserver that accepts only the token "tok", started before the
// test body runs.
class MatrixCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.requireToken("tok");
    server.start();
  }

  // Runs talvo outside any slot, with HOME and the credentials file in a temp directory.
  testing::RunResult talvo(std::vector<std::string> args, std::map<std::string, std::string> env = {{"MATRIX_TOKEN", "tok"}},
                           std::optional<std::string> input = std::string(), std::string directory = "") {
    testing::RunOptions options;
    // An empty directory argument means the temporary home, which is outside any slot directory.
    options.directory = directory.empty() ? home.path() : directory;
    options.env = std::move(env);
    options.env["HOME"] = home.path();
    // The credentials file lives in the temporary home, so a user's real credentials are never
    // read.
    options.env["TALVO_CREDENTIALS_PATH"] = home.file("credentials.json");
    // Defaulting TZ to UTC makes matrix-read's local times fixed; a test can pass its own TZ to
    // override it.
    if (!options.env.count("TZ")) options.env["TZ"] = "UTC";
    // Token variables missing from env are unset in the child, so a call with an empty env runs
    // with no token at all.
    for (const char* name : {"MATRIX_TOKEN", "MATRIX_BOT_TOKEN"}) {
      if (!options.env.count(name)) options.unsetEnv.push_back(name);
    }
    options.input = std::move(input);
    return testing::runTalvo(args, options);
  }

  testing::TempDir home;
  testing::FakeMatrix server{"@agent:example.com"};
};

TEST_F(MatrixCommandTest, SendPutsOneTextMessageAndPrintsOnlyTheEventID) {
  // By default env carries MATRIX_TOKEN=tok, which matches what the server requires.
  auto run = talvo({"matrix-send", kRoom, "--body", "hello", "--homeserver", server.url()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto sent = server.sent();
  ASSERT_EQ(sent.size(), 1u);
  // Standard output holds only the event ID the server assigned, plus a newline.
  EXPECT_EQ(run.out, sent[0].eventID + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(sent[0].roomID, kRoom);
  EXPECT_EQ(sent[0].body, R"({"body":"hello","msgtype":"m.text"})");
  // The transaction ID is at least 18 digits and is the last segment of the PUT path checked
  // below.
  EXPECT_THAT(sent[0].transactionID, MatchesRegex("[0-9]{18,}"));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].rawPath, "/_matrix/client/v3/rooms/%21room:example.com/send/m.room.message/" + sent[0].transactionID);
  EXPECT_EQ(requests[0].authorization, "Bearer tok");
  EXPECT_EQ(requests[0].contentType, "application/json");
}

TEST_F(MatrixCommandTest, RoomIsOneEscapedPathSegmentAndTrailingSlashesAreDropped) {
  // Each room ID must become exactly one path segment: '#' becomes %23, space %20, '/' %2F and '?'
  // %3F, while the characters of the third case and ':' pass through unescaped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"#my room:example.com", "%23my%20room:example.com"},
      {"!a/b?c:example.com", "%21a%2Fb%3Fc:example.com"},
      {"!keep-_.~$&+=@:x", "%21keep-_.~$&+=@:x"},
  };
  for (const auto& [room, escaped] : cases) {
    SCOPED_TRACE(room);
    // The homeserver URL ends in three slashes; the path check shows they are dropped rather than
    // doubled into the request path.
    auto run = talvo({"matrix-read", room, "--homeserver", server.url() + "///"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(server.requests().back().rawPath, "/_matrix/client/v3/rooms/" + escaped + "/messages");
    // Without --limit, matrix-read asks for up to 50 events, newest first (dir=b).
    EXPECT_EQ(server.requests().back().query, "dir=b&limit=50");
  }
}

// Standard input is sent without trimming, so the trailing newline appears as \n inside the JSON
// body.
TEST_F(MatrixCommandTest, StdinBodyKeepsItsTrailingNewline) {
  auto run = talvo({"matrix-send", kRoom, "--stdin", "--homeserver", server.url()}, {{"MATRIX_TOKEN", "tok"}},
                   "line one\nline two\n");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(server.sent().size(), 1u);
  EXPECT_EQ(server.sent()[0].body, R"({"body":"line one\nline two\n","msgtype":"m.text"})");
}

TEST_F(MatrixCommandTest, TextIsCheckedBeforeTheToken) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string error;
  };
  // An empty --body counts as a missing body, and --body together with non-empty standard input is
  // refused; only text that passes these checks reaches the token lookup. matrix-read has no body,
  // so it fails at the token first.
  const std::vector<Case> cases = {
      {{"matrix-send", kRoom}, "", kEmptyBody},
      {{"matrix-send", kRoom, "--stdin"}, "", kEmptyBody},
      {{"matrix-send", kRoom, "--body", ""}, "", kEmptyBody},
      {{"matrix-send", kRoom, "--stdin", "--body", "x"}, "text", "--body and --stdin are mutually exclusive"},
      {{"matrix-send", kRoom, "--body", "x"}, "", kNoToken},
      {{"matrix-read", kRoom}, "", kNoToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto args = c.args;
    args.insert(args.end(), {"--homeserver", server.url()});
    auto run = talvo(args, {}, c.input);  // no token anywhere
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.err, HasSubstr("Error: " + c.error + "\n"));
  }
  // No case sent anything, because every failure comes before the first request.
  EXPECT_TRUE(server.requests().empty());
}

// The credentials file keys entries by slot directory name; running from the slot's src
// subdirectory picks the talvo-slot-2 entry, and its token wins over MATRIX_BOT_TOKEN, as the
// Bearer tok header shows.
TEST_F(MatrixCommandTest, SlotEntryOfTheCredentialsFileIsUsedInsideASlot) {
  std::ofstream(home.file("credentials.json")) << R"({"talvo-slot-2": {"matrix_token": "tok"}})";
  const std::string slotDir = home.path() + "/talvo-slot-2";
  ASSERT_EQ(std::system(("mkdir -p '" + slotDir + "/src'").c_str()), 0);
  auto run = talvo({"matrix-send", kRoom, "--body", "from the slot", "--homeserver", server.url()},
                   {{"MATRIX_BOT_TOKEN", "bot"}}, "", slotDir + "/src");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(server.requests().back().authorization, "Bearer tok");
}

// The 403 body is quoted with its surrounding newlines and spaces trimmed.
TEST_F(MatrixCommandTest, ServerRefusalQuotesStatusAndTrimmedBody) {
  server.overrideAnswer("GET", "/_matrix/client/v3/rooms/%21room:example.com/messages", 403,
                        "\n  {\"errcode\":\"M_FORBIDDEN\",\"error\":\"not in room\"}  \n");
  auto run = talvo({"matrix-read", kRoom, "--homeserver", server.url()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("Error: Matrix returned HTTP 403: {\"errcode\":\"M_FORBIDDEN\",\"error\":\"not in room\"}\n"));
  EXPECT_EQ(run.out, "");
}

TEST_F(MatrixCommandTest, UnexpectedAnswersAndTransportFailuresAreErrors) {
  // A 200 answer that is not JSON is a parse error, not an empty result.
  server.overrideAnswer("GET", "/_matrix/client/v3/rooms/%21room:example.com/messages", 200, "<html>");
  auto run = talvo({"matrix-read", kRoom, "--homeserver", server.url()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("Error: parsing response: "));

  // A fractional origin_server_ts is rejected even though the event is otherwise a message.
  server.overrideAnswer("GET", "/_matrix/client/v3/rooms/%21room:example.com/messages", 200,
                        R"({"chunk": [{"type": "m.room.message", "origin_server_ts": 1.5}]})");
  run = talvo({"matrix-read", kRoom, "--homeserver", server.url()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("Error: parsing response: "));

  // A transport failure is the client's own error, unchanged.
  run = talvo({"matrix-send", kRoom, "--body", "hi", "--homeserver", "http://127.0.0.1:1"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("Error: Put \"http://127.0.0.1:1/_matrix/client/v3/rooms/%21room:example.com/send/"
                                 "m.room.message/"));
}

TEST_F(MatrixCommandTest, ReadPrintsMessagesOldestFirstInLocalTime) {
  // 1700000000000 ms is 2023-11-14 22:13:20 UTC.
  server.addMessage(kRoom, "@alice:example.com", "a", "m.text", 1700000000000);
  // Of the events added here, the membership event, the message whose content is a string and the
  // message with no content are absent from the output, while the one with null content prints
  // with an empty body. Times are the millisecond stamps in UTC: +4000 ms after alice's message
  // prints as 22:13:24.
  server.addEvent(kRoom, {{"type", "m.room.member"}, {"sender", "@bob:example.com"}, {"origin_server_ts", 1700000001000},
                          {"content", {{"membership", "join"}}}});
  server.addEvent(kRoom, {{"type", "m.room.message"}, {"sender", "@bob:example.com"}, {"origin_server_ts", 1700000002000},
                          {"content", "undecodable"}});
  server.addEvent(kRoom, {{"type", "m.room.message"}, {"sender", "@bob:example.com"}, {"origin_server_ts", 1700000003000}});
  server.addEvent(kRoom, {{"type", "m.room.message"}, {"sender", "@bob:example.com"}, {"origin_server_ts", 1700000004000},
                          {"content", nullptr}});
  server.addMessage(kRoom, "@bob:example.com", "a notice", "m.notice", 1700000005000);
  server.addMessage(kRoom, "@carol:example.com", "c", "m.text", 1700000009000);

  auto run = talvo({"matrix-read", kRoom, "--homeserver", server.url()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "[22:13:20] @alice:example.com: a\n"
            "[22:13:24] @bob:example.com: \n"
            "[22:13:25] @bob:example.com: a notice\n"
            "[22:13:29] @carol:example.com: c\n");

  // Another zone, and a limit that counts every event: the newest three are c, the notice
  // and the null-content message.
  run = talvo({"matrix-read", kRoom, "--limit", "3", "--homeserver", server.url()},
              {{"MATRIX_TOKEN", "tok"}, {"TZ", "XYZ-2"}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "[00:13:24] @bob:example.com: \n"
            "[00:13:25] @bob:example.com: a notice\n"
            "[00:13:29] @carol:example.com: c\n");
  EXPECT_EQ(server.requests().back().query, "dir=b&limit=3");

  // A limit of 0 is sent to the server as it is and produces no output, with exit code 0.
  run = talvo({"matrix-read", kRoom, "--limit", "0", "--homeserver", server.url()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(server.requests().back().query, "dir=b&limit=0");
  EXPECT_EQ(run.out, "");
}

TEST_F(MatrixCommandTest, HelpNamesTheTokenOrder) {
  for (const char* command : {"matrix-send", "matrix-read"}) {
    auto run = talvo({command, "--help"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_THAT(run.out, HasSubstr("MATRIX_TOKEN"));
    EXPECT_THAT(run.out, HasSubstr("MATRIX_BOT_TOKEN environment variable (legacy)"));
    EXPECT_THAT(run.out, HasSubstr("--homeserver string"));
  }
  EXPECT_THAT(talvo({"matrix-read", "--help"}).out, HasSubstr("--limit int"));
  // Exactly one positional room argument is accepted; two give the argument-count error.
  EXPECT_THAT(talvo({"matrix-read", "a", "b"}).err, HasSubstr("Error: accepts 1 arg(s), received 2\n"));
}

}  // namespace
}  // namespace talvo::matrix
