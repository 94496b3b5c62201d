// The one-shot `agent` commands as real processes against a fake relay and dispatcher.

#include "agent/lenient_int.hpp"
#include "common/quote.hpp"
#include "agent_test_support.hpp"
#include "background_talvo.hpp"
#include "support/fake_relay.hpp"
#include "support/fake_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace talvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class OneShot : public ::testing::Test {
 protected:
  void SetUp() override {
    relay.start();
    dispatcher.on("/slot/free", CannedResponse{200, "", "text/plain"});
    dispatcher.on("/slot/opened-pr", CannedResponse{200, "", "text/plain"});
    dispatcher.start();
  }
  RunResult talvo(std::vector<std::string> args, const std::string& directory = "") {
    return runTalvo(args, isolatedRun(home, directory.empty() ? work.path() : directory));
  }
  std::string slotDirectory(const std::string& name) {
    const std::string path = work.file(name + "/deeper");
    std::filesystem::create_directories(path);
    return path;
  }

  TempDir home;
  TempDir work;
  FakeRelay relay;
  FakeServer dispatcher;
};

// Register is given no --repo, yet corvane/talvo shows up in both the output line and the request
// body; deregister is given "o/n" and uses it instead.
TEST_F(OneShot, RegisterAndDeregisterSendOneRelayCallEach) {
  const std::string url = "http://127.0.0.1:1/wakeup";
  auto registered = talvo({"agent", "register", "--relay", relay.url(), "--issue", "7", "--url", url});
  ASSERT_EQ(registered.exitCode, 0) << registered.err;
  EXPECT_EQ(registered.out, "registered: relay=" + relay.url() + " repo=corvane/talvo url=" + url + "\n");

  auto deregistered = talvo({"agent", "deregister", "--relay", relay.url(), "--repo", "o/n", "--branch", "feat/x",
                             "--issue", "3", "--url", url});
  ASSERT_EQ(deregistered.exitCode, 0) << deregistered.err;
  EXPECT_EQ(deregistered.out, "deregistered: relay=" + relay.url() + " repo=o/n url=" + url + "\n");

  const auto calls = relay.calls();
  // Exactly one relay call per command. Register sends POST and deregister sends DELETE. Body keys
  // come in the order repo, issue, branch, url, and branch appears only when --branch was given.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].body, R"({"repo":"corvane/talvo","issue":7,"url":"http://127.0.0.1:1/wakeup"})");
  EXPECT_EQ(calls[0].contentType, "application/json");
  EXPECT_EQ(calls[1].method, "DELETE");
  EXPECT_EQ(calls[1].body, R"({"repo":"o/n","issue":3,"branch":"feat/x","url":"http://127.0.0.1:1/wakeup"})");
}

// Every case lacks a required flag. Validation must exit 1 before any network traffic, which the
// empty relay log at the end confirms.
TEST_F(OneShot, RegisterArgumentRulesComeBeforeAnyRelayCall) {
  const std::string url = "http://127.0.0.1:1/wakeup";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"agent", "register", "--all", "--url", url}, "one of --issue or --branch is required"},
      {{"agent", "deregister", "--all", "--url", url}, "one of --issue or --branch is required"},
      {{"agent", "register", "--issue", "5"}, "--url is required for register"},
      {{"agent", "deregister", "--branch", "b"}, "--url is required for deregister"},
  };
  // The pair is taken by value, so appending --relay to args leaves the case table unchanged for
  // later iterations.
  for (auto [args, message] : cases) {
    args.insert(args.end(), {"--relay", relay.url()});
    const auto result = talvo(args);
    EXPECT_EQ(result.exitCode, 1) << args[1];
    EXPECT_THAT(result.err, HasSubstr("Error: " + message + "\n")) << args[1];
  }
  EXPECT_TRUE(relay.calls().empty());
}

// Any non-2xx relay status fails the command. The relay's own body text is kept and prefixed with
// "registering" or "deregistering", with a blank line on each side.
TEST_F(OneShot, RelayFailuresAreWrapped) {
  relay.setAnswer(409, "conflict\n");
  const std::string url = "http://127.0.0.1:1/wakeup";
  auto reg = talvo({"agent", "register", "--relay", relay.url(), "--issue", "1", "--url", url});
  EXPECT_EQ(reg.exitCode, 1);
  EXPECT_THAT(reg.err, HasSubstr("\nregistering: relay returned HTTP 409: conflict\n\n"));
  auto dereg = talvo({"agent", "deregister", "--relay", relay.url(), "--issue", "1", "--url", url});
  EXPECT_THAT(dereg.err, HasSubstr("\nderegistering: relay returned HTTP 409: conflict\n\n"));
}

// The port is derived from the slot number, so slot 2 gives 20000. This is the same 19998 + N rule
// the wakeup process tests use for a detected slot.
TEST_F(OneShot, SlotInfoReadsTheWorktreePath) {
  auto inside = talvo({"agent", "slot-info"}, slotDirectory("talvo-slot-2"));
  ASSERT_EQ(inside.exitCode, 0) << inside.err;
  EXPECT_EQ(inside.out, "slot=talvo-slot-2\nport=20000\n");

  // The default working directory is the bare work dir, which has no talvo-slot-N component, so
  // detection fails.
  auto outside = talvo({"agent", "slot-info"});
  EXPECT_EQ(outside.exitCode, 1);
  EXPECT_THAT(outside.err, HasSubstr("not inside a talvo-slot-N worktree (current path: "));
}

// Without --slot, the slot comes from the path. With --slot, no detection is needed, so it also
// works from the bare work dir.
TEST_F(OneShot, DoneFreesTheDetectedOrGivenSlot) {
  auto detected = talvo({"agent", "done", "--dispatcher-url", dispatcher.url()}, slotDirectory("talvo-slot-12"));
  ASSERT_EQ(detected.exitCode, 0) << detected.err;
  EXPECT_EQ(detected.out, "slot talvo-slot-12 marked free\n");

  auto given = talvo({"agent", "done", "--slot", "talvo-slot-3", "--dispatcher-url", dispatcher.url()});
  ASSERT_EQ(given.exitCode, 0) << given.err;
  EXPECT_EQ(given.out, "slot talvo-slot-3 marked free\n");

  // requestsTo keeps only calls to that path, in arrival order: the detected slot first, then the
  // given one.
  const auto calls = dispatcher.requestsTo("/slot/free");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].body, R"({"slot":"talvo-slot-12"})");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_EQ(calls[1].body, R"({"slot":"talvo-slot-3"})");
}

TEST_F(OneShot, DoneFailures) {
  auto undetected = talvo({"agent", "done", "--dispatcher-url", dispatcher.url()});
  EXPECT_EQ(undetected.exitCode, 1);
  EXPECT_THAT(undetected.err,
              HasSubstr("Error: --slot not set and could not auto-detect from path: not inside a talvo-slot-N worktree"));

  // on() after start() replaces the canned answer for later requests.
  dispatcher.on("/slot/free", CannedResponse{404, "unknown slot\n", "text/plain"});
  auto refused = talvo({"agent", "done", "--slot", "s", "--dispatcher-url", dispatcher.url()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("\nnotifying dispatcher: HTTP 404: unknown slot\n\n"));

  // freePort() yields a port nothing listens on, so the POST cannot connect. The error then names
  // the method and the full quoted URL.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(freePort());
  auto unreachable = talvo({"agent", "done", "--slot", "s", "--dispatcher-url", nobody});
  EXPECT_EQ(unreachable.exitCode, 1);
  EXPECT_THAT(unreachable.err, HasSubstr("\nnotifying dispatcher: Post \"" + nobody + "/slot/free\": "));

  // Flags are per command: --relay belongs to register and deregister, and done refuses it as
  // unknown.
  auto relayFlag = talvo({"agent", "done", "--relay", "x"});
  EXPECT_EQ(relayFlag.exitCode, 1);
  EXPECT_THAT(relayFlag.err, HasSubstr("unknown flag: --relay"));
}

TEST_F(OneShot, OpenedPrScansTheNumberLeniently) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"180", "180"}, {"180abc", "180"}, {"0x10", "16"}, {" +42", "42"}, {"0o17", "15"}, {"017", "15"}, {"1_000", "1000"}};
  for (const auto& [argument, number] : accepted) {
    // clear() drops earlier requests so each iteration sees exactly one opened-pr call.
    dispatcher.clear();
    auto result = talvo({"agent", "opened-pr", argument, "--slot", "talvo-slot-6", "--dispatcher-url", dispatcher.url()});
    ASSERT_EQ(result.exitCode, 0) << argument << ": " << result.err;
    EXPECT_EQ(result.out, "slot talvo-slot-6 recorded opened PR #" + number + "\n");
    const auto calls = dispatcher.requestsTo("/slot/opened-pr");
    ASSERT_EQ(calls.size(), 1u);
    // The PR goes out as a decimal JSON number, so "0x10" is sent as 16, followed by the slot.
    EXPECT_EQ(calls[0].body, R"({"pr":)" + number + R"(,"slot":"talvo-slot-6"})");
    EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  }
  // "0" and "-3" scan but are not positive. "abc", "" and "0x" have no digits. "08" scans as 0
  // because the octal digits stop at 8, so it is rejected as non-positive. The error quotes the
  // raw argument.
  for (const std::string argument : {"0", "-3", "abc", "", "0x", "08"}) {
    // After "--" so that "-3" is not read as a flag.
    auto result = talvo({"agent", "opened-pr", "--slot", "s", "--dispatcher-url", dispatcher.url(), "--", argument});
    EXPECT_EQ(result.exitCode, 1) << argument;
    EXPECT_THAT(result.err, HasSubstr("Error: pr must be a positive integer, got \"" + argument + "\"\n"));
  }
}

TEST_F(OneShot, OpenedPrFailures) {
  // The slot is determined before the argument is looked at.
  auto undetected = talvo({"agent", "opened-pr", "abc", "--dispatcher-url", dispatcher.url()});
  EXPECT_EQ(undetected.exitCode, 1);
  EXPECT_THAT(undetected.err, HasSubstr("Error: --slot not set and could not auto-detect from path: "));

  // Arity is checked: zero and two arguments are refused. args.size() - 2 discounts "agent" and
  // "opened-pr".
  for (const auto& args : std::vector<std::vector<std::string>>{{"agent", "opened-pr"}, {"agent", "opened-pr", "1", "2"}}) {
    auto result = talvo(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("accepts 1 arg(s), received " + std::to_string(args.size() - 2)));
  }
  // None of the refused invocations above reached the dispatcher.
  EXPECT_TRUE(dispatcher.requests().empty());

  dispatcher.on("/slot/opened-pr", CannedResponse{400, "slot and pr are required\n", "text/plain"});
  auto refused = talvo({"agent", "opened-pr", "5", "--slot", "s", "--dispatcher-url", dispatcher.url()});
  EXPECT_EQ(refused.exitCode, 1);
  // An HTTP refusal here shows up without the "notifying dispatcher:" prefix, while a connection
  // failure keeps it.
  EXPECT_THAT(refused.err, HasSubstr("\nHTTP 400: slot and pr are required\n\n"));

  const std::string nobody = "http://127.0.0.1:" + std::to_string(freePort());
  auto unreachable = talvo({"agent", "opened-pr", "5", "--slot", "s", "--dispatcher-url", nobody});
  EXPECT_THAT(unreachable.err, HasSubstr("\nnotifying dispatcher: Post \"" + nobody + "/slot/opened-pr\": "));
}

// scanLenientInt returns std::nullopt when no digits can be read or the value does not fit in
// int64.
TEST(LenientInt, ScansLikeAPeopleFriendlyIntegerReader) {
  // "010" is octal 8, "0b101" is 5 and "0X_ff" is 255, so one underscore may follow a prefix.
  // "_1", "1__0" and "1_" fail because underscores must sit between digits. "3.9" stops at the dot
  // and gives 3. INT64_MIN is accepted, but INT64_MAX + 1 overflows to nullopt.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42", 42}, {"  42", 42}, {"\n\t7", 7}, {"\xC2\xA0" "9", 9}, {"+5", 5}, {"-5", -5},
      {"0", 0}, {"010", 8}, {"0b101", 5}, {"0B11", 3}, {"0o17", 15}, {"0x1F", 31}, {"0X_ff", 255},
      {"1_000", 1000}, {"0_7", 7}, {"12abc", 12}, {"3.9", 3}, {"08", 0}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"", std::nullopt}, {"   ", std::nullopt}, {"abc", std::nullopt}, {"-", std::nullopt}, {"0x", std::nullopt},
      {"_1", std::nullopt}, {"1__0", std::nullopt}, {"1_", std::nullopt}, {"9223372036854775808", std::nullopt},
  };
  // quote() makes whitespace and raw bytes visible in the failure message.
  for (const auto& [text, expected] : cases) EXPECT_EQ(agent::scanLenientInt(text), expected) << quote(text);
}

}  // namespace
}  // namespace talvo::testing
