// `dispatcher run` as a real process, its flag rules, and `dispatcher broadcast`.

#include "dispatcher/run_command.hpp"
#include "fixture.hpp"
#include "shell/slot.hpp"
#include "spawned.hpp"
#include "support/fake_relay.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

namespace talvo::testing {
namespace {

using dispatcher::applySlotTokens;
using dispatcher::parseMatrixRequest;
using dispatcher::parseSlotFlags;

// Each flag splits at its first '=', so a URL or a token may itself contain '='. Repeated names
// stay separate entries. A token goes to the last --slot of that name, leaving the earlier one
// empty.
TEST(SlotFlags, ParseNamesURLsAndTokens) {
  auto slots = parseSlotFlags({"a=http://127.0.0.1:1=x", "b=u1", "b=u2"});
  ASSERT_TRUE(slots);
  ASSERT_EQ(slots->size(), 3u);
  EXPECT_EQ((*slots)[0].URL, "http://127.0.0.1:1=x");
  ASSERT_TRUE(applySlotTokens(*slots, {"a=tok=en", "b=first", "b=second"}));
  EXPECT_EQ((*slots)[0].Token, "tok=en");
  EXPECT_EQ((*slots)[1].Token, "");  // the later --slot of a name takes its token
  EXPECT_EQ((*slots)[2].Token, "second");

  // An empty name, an empty value and a missing '=' each fail with the same message form.
  for (const char* bad : {"=u", "a=", "noequals"}) {
    EXPECT_EQ(parseSlotFlags({bad}).error().message(), fmt::format("invalid --slot \"{}\": expected name=URL", bad));
  }
  for (const char* bad : {"=t", "a=", "a"}) {
    EXPECT_EQ(applySlotTokens(*slots, {bad}).error().message(),
              fmt::format("invalid --slot-token \"{}\": expected name=token", bad));
  }
  // A token for a name with no matching --slot is refused.
  EXPECT_EQ(applySlotTokens(*slots, {"c=t"}).error().message(), R"(--slot-token "c=t": no --slot named "c")");
}

// A request must begin with the command, after any leading spaces and in any case. The rest,
// trimmed and needing no separating space, is the intent, with a placeholder when empty. The
// command appearing later in the text, or a shortened prefix, is no request.
TEST(MatrixRequest, StartsWithTheCommandInAnyCase) {
  EXPECT_EQ(parseMatrixRequest("  !CLaude   deploy it  ").intent, "deploy it");
  EXPECT_EQ(parseMatrixRequest("!claudego").intent, "go");
  EXPECT_EQ(parseMatrixRequest("!claude").intent, "(no specific instructions)");
  EXPECT_TRUE(parseMatrixRequest("!claude").isRequest);
  EXPECT_FALSE(parseMatrixRequest("hey !claude do it").isRequest);
  EXPECT_FALSE(parseMatrixRequest("!clau").isRequest);
}

// Binds port 0 on loopback, reads back the port the system chose, and closes the socket so the
// spawned process can bind that port.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The dispatcher registers a wakeup URL on a non-loopback IPv4 address, so these tests are skipped
// when there is none. The fake relay is started before each test.
class RunProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ip = shell::lanIP();
    if (!ip) GTEST_SKIP() << "no non-loopback IPv4 address to register: " << ip.error().message();
    lanIP = *ip;
    relay.start();
  }

  // The forge token comes only from the flag, and the state file lives in the temporary home.
  std::vector<std::string> args(int port, const std::string& slotURL) const {
    return {"dispatcher", "run", "--repo", "corvane/talvo", "--relay", relay.url(), "--port", std::to_string(port),
            "--slot", "slot-1=" + slotURL, "--forgejo-url", forge.url(), "--forgejo-token", "dispatcher-token",
            "--state-file", home.file("state.json")};
  }
  // HOME and the credentials path point into the temporary home, and unset clears the token
  // variables, so no stored credential reaches the process.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path()}, {"TALVO_CREDENTIALS_PATH", home.file("credentials.json")}};
  }
  const std::vector<std::string> unset{"MATRIX_SYNC_TOKEN", "MATRIX_BOT_TOKEN", "FORGEJO_TOKEN"};

  std::string lanIP;
  TempDir home;
  FakeRelay relay;
  FakeForgeComments forge;
};

// By the time the process logs that it is listening, it has registered its wakeup URL with the
// relay as a wildcard for the repo.
TEST_F(RunProcess, RegistersRoutesAcknowledgesAndDeregistersOnSignal) {
  FakeSlot slot("slot-1");
  const int port = freePort();
  SpawnedTalvo process(args(port, slot.url()), env(), unset);
  ASSERT_TRUE(process.waitForErr(fmt::format("dispatcher: listening on :{}", port))) << process.err();
  const std::string wakeupURL = fmt::format("http://{}:{}/wakeup", lanIP, port);
  auto calls = relay.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].body, fmt::format(R"({{"repo":"corvane/talvo","url":"{}"}})", wakeupURL));
  EXPECT_NE(process.err().find(fmt::format("dispatcher: registered wildcard with relay relay={} repo=corvane/talvo url={}",
                                           relay.url(), wakeupURL)),
            std::string::npos);

  // The server may still be starting after the log line; the relay retries like a sender would.
  std::vector<RelayDelivery> delivered;
  // Makes up to 100 attempts 50 ms apart, about five seconds in all.
  for (int attempt = 0; attempt < 100; ++attempt) {
    delivered = relay.deliver(commentEvent("corvane/talvo", 7, "/claude fix the build"), "corvane/talvo", 7);
    if (!delivered.empty() && delivered[0].status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].status, 200) << delivered[0].error;
  ASSERT_EQ(slot.messagesOf("dispatch").size(), 1u);
  // The dispatch tells the slot the dispatcher's base URL on the non-loopback address.
  EXPECT_EQ(slot.messagesOf("dispatch")[0]["dispatcher_url"], fmt::format("http://{}:{}", lanIP, port));
  ASSERT_TRUE(forge.waitForComments(1));
  EXPECT_EQ(forge.comments()[0].body, "Picked up by **slot-1** \u2014 I'll get started on: fix the build");
  EXPECT_EQ(forge.comments()[0].authorization, "token dispatcher-token");

  // On shutdown the registration is withdrawn with a DELETE carrying the same body, and the
  // process exits 0.
  process.signal(SIGTERM);
  process.signal(SIGINT);  // a second signal during shutdown is absorbed
  auto exitCode = process.wait(std::chrono::seconds(30));
  ASSERT_TRUE(exitCode) << "still running";
  EXPECT_EQ(*exitCode, 0) << process.err();
  calls = relay.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].method, "DELETE");
  EXPECT_EQ(calls[1].body, calls[0].body);
  EXPECT_NE(process.err().find("dispatcher: shutting down..."), std::string::npos);
  EXPECT_TRUE(relay.registrations().empty());
}

// A listener on all interfaces holds the port. Registration happens before the bind, so the relay
// keeps one registration when the bind then fails with the system's reason.
TEST_F(RunProcess, TakenPortFailsWithTheSystemsReasonAndKeepsTheRegistration) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  SpawnedTalvo process(args(port, "http://127.0.0.1:1"), env(), unset);
  // The socket stays open until the process exits, so the port remains taken.
  auto exitCode = process.wait(std::chrono::seconds(30));
  ::close(fd);
  ASSERT_TRUE(exitCode);
  EXPECT_EQ(*exitCode, 1);
  EXPECT_NE(process.err().find(fmt::format("listen tcp 0.0.0.0:{}: bind: address already in use", port)),
            std::string::npos)
      << process.err();
  ASSERT_EQ(relay.calls().size(), 1u);
  EXPECT_EQ(relay.registrations().size(), 1u);
}

// A refusing relay ends start-up with status 1, and the error carries the relay's status and body.
TEST_F(RunProcess, RelayRefusalStopsStartUp) {
  relay.setAnswer(503, "down for maintenance");
  SpawnedTalvo process(args(freePort(), "http://127.0.0.1:1"), env(), unset);
  auto exitCode = process.wait(std::chrono::seconds(30));
  ASSERT_TRUE(exitCode);
  EXPECT_EQ(*exitCode, 1);
  EXPECT_NE(process.err().find("registering with relay: relay returned HTTP 503: down for maintenance"),
            std::string::npos)
      << process.err();
}

// Each case exits 1 with its Error line, and the relay receives no call at all. In the last case a
// slot is given but no token: FORGEJO_TOKEN is removed and HOME is an empty directory. Its message
// and hint are checked separately, and the default empty ending always matches.
TEST(RunStartUp, RefusesBadFlagsAndAMissingTokenBeforeAnyNetworkCall) {
  TempDir home;
  FakeRelay relay;
  relay.start();
  const std::vector<std::string> base{"dispatcher", "run", "--relay", relay.url(), "--forgejo-url",
                                      "http://127.0.0.1:1"};
  struct Case {
    std::vector<std::string> extra;
    std::string message;
    std::string ending = "";
  };
  const std::vector<Case> cases = {
      {{}, "at least one --slot is required"},
      {{"--slot", "=http://x"}, "invalid --slot \"=http://x\": expected name=URL"},
      {{"--slot", "a=http://x", "--slot-token", "b=t"}, "--slot-token \"b=t\": no --slot named \"b\""},
      {{"--slot", "a=http://x", "--slot-token", "a"}, "invalid --slot-token \"a\": expected name=token"},
      {{"--slot", "a=http://x"}, "no Forgejo token: ", "(set --forgejo-token or FORGEJO_TOKEN, or configure tea)\n"},
  };
  for (const auto& c : cases) {
    auto args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto result = runTalvo(args, RunOptions{"", {{"HOME", home.path()}}, {"FORGEJO_TOKEN"}, std::nullopt});
    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_NE(result.err.find("Error: " + c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.ending), std::string::npos) << result.err;
  }
  EXPECT_TRUE(relay.calls().empty());
}

class Broadcast : public DispatcherFixture {};

// The command posts the message to the dispatcher on the given loopback port and prints the counts
// it answers. With no other fields, the slot receives only event and message.
TEST_F(Broadcast, CommandPostsToTheLocalDispatcherAndPrintsTheCounts) {
  build({{"slot-1"}, {"slot-2"}});
  serve();
  auto result = runTalvo({"dispatcher", "broadcast", "--dispatcher-port", std::to_string(server->port()), "--message",
                          "upgrade done"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "{\"failed\":0,\"sent\":2}\n");
  EXPECT_EQ(slots[1]->messages().at(0).body, R"({"event":"broadcast","message":"upgrade done"})");

  // Nothing listens on port 1, so the command exits 1 with an error naming the URL it posted to.
  auto down = runTalvo({"dispatcher", "broadcast", "--dispatcher-port", "1"});
  EXPECT_EQ(down.exitCode, 1);
  EXPECT_NE(down.err.find("posting to dispatcher: Post \"http://127.0.0.1:1/broadcast\": "), std::string::npos)
      << down.err;
}

}  // namespace
}  // namespace talvo::testing
