// The wakeup listener run in-process: the Matrix loop of the slot's own account (pointed at
// a scripted homeserver), and handler rules that need a peer other than loopback.

#include "agent/wakeup_command.hpp"
#include "agent/wakeup_listener.hpp"
#include "agent_test_support.hpp"
#include "background_talvo.hpp"
#include "support/fake_matrix.hpp"
#include "support/fake_relay.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace talvo::testing {
namespace {

using ::testing::HasSubstr;

// Waits until the file holds at least `lines` lines.
std::string waitForLines(const std::string& path, std::size_t lines) {
  // It polls every 10 ms for at most 20 s. On timeout it returns the last text read, so the
  // caller's equality check shows the partial log.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string text;
  while (std::chrono::steady_clock::now() < deadline) {
    text = readText(path);
    // Only newline characters are counted, so an unterminated last line does not count yet.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

// runWakeup runs on a thread against the fake homeserver. The slot's Matrix token and mxid are
// found through TALVO_CREDENTIALS_PATH under the key that matches options.slot.
TEST(WakeupMatrix, DispatchMessageWithRoomMakesTheSlotAccountWatchIt) {
  TempDir dir;
  {
    std::ofstream credentials(dir.file("credentials.json"));
    credentials << R"({"talvo-slot-77": {"matrix_token": "slot-token", "matrix_mxid": "@slot77:example.org"}})";
  }
  ::setenv("TALVO_CREDENTIALS_PATH", dir.file("credentials.json").c_str(), 1);

  FakeMatrix homeserver("@slot77:example.org");
  homeserver.requireToken("slot-token");
  homeserver.setHoldCap(std::chrono::milliseconds(100));
  homeserver.joinRoom("!req:example.org");
  homeserver.joinRoom("!other:example.org");
  // This message exists before the listener starts. The expected log later shows it is never
  // delivered.
  homeserver.addMessage("!req:example.org", "@alice:example.org", "history");
  homeserver.start();
  FakeRelay relay;
  relay.start();
  // Adds messages and waits until the loop has handled the sync that carried them.
  auto deliverSyncOf = [&homeserver](const std::function<void()>& add) {
    const std::size_t answered = homeserver.syncCount();
    add();
    return homeserver.waitForSyncs(answered + 2);
  };

  const int port = freePort();
  agent::WakeupOptions options;
  options.relay.relay = relay.url();
  options.relay.repo = "corvane/talvo";
  options.relay.all = true;
  options.relay.url = "http://127.0.0.1:" + std::to_string(port) + "/wakeup";
  options.port = port;
  options.slot = "talvo-slot-77";
  options.logFile = dir.file("wakeup.log");
  // Marking these as given stops slot detection from the working directory and the default log
  // path.
  options.portGiven = options.slotGiven = options.logFileGiven = true;
  options.dispatcherURL = "";
  options.events = "dispatch";  // Matrix lines pass whatever the filter says
  // Trailing slashes are appended on purpose. The recorded sync requests below show they were
  // trimmed.
  options.homeserver = homeserver.url() + "//";
  options.syncTiming.retryDelay = std::chrono::milliseconds(50);
  options.syncTiming.clientTimeout = std::chrono::seconds(10);
  // With handleSignals false, no signal handlers are installed in the test process. Shutdown goes
  // through options.stop instead.
  options.handleSignals = false;

  std::istringstream in;
  std::ostringstream out, err;
  cli::Io io{in, out, err};
  Result<void> result;
  // result is written by the thread and read only after join().
  std::thread run([&] { result = agent::runWakeup(options, io); });
  // If an ASSERT returns early, this guard still stops the loop and joins the thread. Destroying a
  // joinable std::thread would call std::terminate.
  struct StopOnExit {
    agent::WakeupOptions& options;
    std::thread& run;
    ~StopOnExit() {
      options.stop->request();
      if (run.joinable()) run.join();
    }
  } stopOnExit{options, run};

  ASSERT_TRUE(waitUntilServing(port));
  ASSERT_TRUE(homeserver.waitForSyncs(2));  // past the initial sync
  // A message in the room before anyone asked to watch it is not delivered.
  ASSERT_TRUE(deliverSyncOf([&] { homeserver.addMessage("!req:example.org", "@alice:example.org", "too early"); }));

  const std::string dispatch =
      R"({"event":"dispatch","comment":"!claude fix it","matrix_room_id":"!req:example.org","matrix_source":true})";
  // A dispatch carrying matrix_room_id and matrix_source true is what makes the loop start
  // watching that room.
  ASSERT_EQ(listenerRequest(port, "POST", "/wakeup", dispatch).status, 200);

  // Of these five, only the last should arrive. The expected log shows that the account's own
  // messages, m.notice, empty bodies and other rooms are all dropped.
  ASSERT_TRUE(deliverSyncOf([&] {
    homeserver.addMessage("!req:example.org", "@slot77:example.org", "my own words");
    homeserver.addMessage("!req:example.org", "@alice:example.org", "a notice", "m.notice");
    homeserver.addMessage("!req:example.org", "@alice:example.org", "");
    homeserver.addMessage("!other:example.org", "@alice:example.org", "elsewhere");
    homeserver.addMessage("!req:example.org", "@alice:example.org", "follow <up> & more");
  }));

  // Matrix entries are JSON with sorted keys and event "matrix_message". The message text is
  // stored unescaped apart from JSON rules, so <, > and & stay as they are.
  const std::string matrixEntry =
      R"({"comment":"follow <up> & more","event":"matrix_message","matrix_room_id":"!req:example.org","matrix_source":true,"user":"@alice:example.org"})";
  EXPECT_EQ(waitForLines(options.logFile, 2), "WAKEUP " + dispatch + "\nWAKEUP " + matrixEntry + "\n");
  // /pending lists the HTTP dispatch and the Matrix entry in arrival order.
  EXPECT_EQ(listenerRequest(port, "GET", "/pending").body, "[" + dispatch + "," + matrixEntry + "]\n");

  // The loop ran as the slot's own account, with the homeserver's trailing slashes removed.
  const auto syncs = homeserver.requestsTo("/_matrix/client/v3/sync");
  ASSERT_FALSE(syncs.empty());
  EXPECT_EQ(syncs[0].authorization, "Bearer slot-token");

  options.stop->request();
  run.join();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_THAT(err.str(), HasSubstr("matrix sync started as @slot77:example.org\n"));
  EXPECT_THAT(err.str(), HasSubstr("shutting down...\n"));
  EXPECT_THAT(err.str(), HasSubstr("deregistered\n"));
  ::unsetenv("TALVO_CREDENTIALS_PATH");
}

// The relay must see at least three registrations before stop is requested. The final DELETE then
// makes at least four calls.
TEST(WakeupMatrix, RefresherReRegistersEveryPeriodUntilShutdown) {
  TempDir dir;
  ::setenv("TALVO_CREDENTIALS_PATH", dir.file("none.json").c_str(), 1);
  FakeRelay relay;
  relay.start();

  const int port = freePort();
  agent::WakeupOptions options;
  options.relay.relay = relay.url();
  options.relay.repo = "o/n";
  options.relay.issue = 12;
  options.relay.url = "http://127.0.0.1:" + std::to_string(port) + "/wakeup";
  options.port = port;
  options.portGiven = options.slotGiven = true;
  options.logFileGiven = true;  // no log: lines would go to descriptor 1
  // A 20 ms period makes several refreshes happen within the test's wait.
  options.refreshPeriod = std::chrono::milliseconds(20);
  options.handleSignals = false;

  std::istringstream in;
  std::ostringstream out, err;
  cli::Io io{in, out, err};
  Result<void> result;
  std::thread run([&] { result = agent::runWakeup(options, io); });
  ASSERT_TRUE(relay.waitForCalls(3));
  options.stop->request();
  run.join();
  ASSERT_TRUE(result);

  const auto calls = relay.calls();
  ASSERT_GE(calls.size(), 4u);
  // Every call but the last is an identical POST carrying the initial registration body.
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].method, "POST");
    EXPECT_EQ(calls[i].body, calls[0].body);
  }
  // Nothing is registered again after the deregistration.
  EXPECT_EQ(calls.back().method, "DELETE");
  EXPECT_EQ(calls.back().body, calls[0].body);
  EXPECT_THAT(err.str(), HasSubstr("relay registration refreshed\n"));
  ::unsetenv("TALVO_CREDENTIALS_PATH");
}

// Handlers are called directly so remoteAddr can hold addresses that a real loopback connection
// could never have.
class ListenerHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fd = agent::openWakeupLog(dir.file("log"));
    ASSERT_TRUE(fd);
    listener = std::make_shared<agent::WakeupListener>("talvo-slot-4", agent::EventFilter{},
                                                       std::make_shared<agent::WakeupOutput>(*fd, true));
  }
  // A pointer-to-member lets one helper drive any handler with a fabricated request.
  http::ServerResponse call(void (agent::WakeupListener::*handler)(const http::ServerRequest&, http::ServerResponse&),
                            const std::string& method, const std::string& peer, const std::string& body = "") {
    http::ServerRequest request;
    request.method = method;
    request.remoteAddr = peer;
    request.body = body;
    http::ServerResponse response;
    (listener.get()->*handler)(request, response);
    return response;
  }

  TempDir dir;
  std::shared_ptr<agent::WakeupListener> listener;
};

TEST_F(ListenerHandlers, PendingAnswersOnlyLoopbackPeers) {
  using agent::WakeupListener;
  // A non-loopback peer may still post wakeups and read /healthz; only /pending is restricted.
  EXPECT_EQ(call(&WakeupListener::handleWakeup, "POST", "192.0.2.10", R"({"forgejo_token":"t"})").status, 200);
  EXPECT_EQ(call(&WakeupListener::handleHealthz, "GET", "192.0.2.10").body,
            "{\"slot\":\"talvo-slot-4\",\"status\":\"ok\"}\n");

  for (const std::string peer : {"192.0.2.10", "::ffff:10.0.0.1", "fe80::1"}) {
    const auto refused = call(&WakeupListener::handlePending, "GET", peer);
    EXPECT_EQ(refused.status, 403) << peer;
    EXPECT_EQ(refused.body, "forbidden\n") << peer;
  }
  for (const std::string peer : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_EQ(call(&WakeupListener::handlePending, "GET", peer).status, 200) << peer;
  }
}

TEST(PendingArray, KeepsJsonBytesAndTurnsOtherBodiesIntoStrings) {
  using agent::PendingEntry;
  // The json flag from inspectBody decides whether the body is inserted verbatim or turned into a
  // string.
  auto entry = [](std::string body) { return PendingEntry{body, agent::inspectBody(body).json}; };
  EXPECT_EQ(agent::pendingArray({}), "[]");
  // Valid JSON keeps its exact bytes, including whitespace, key order and "1.50".
  EXPECT_EQ(agent::pendingArray({entry("{ \"b\": 1,\n \"a\": [1.50] }"), entry("7"), entry("\"s\"")}),
            "[{ \"b\": 1,\n \"a\": [1.50] },7,\"s\"]");
  // Empty, truncated, doubled and multi-line bodies are not single JSON values, so each becomes a
  // JSON string with the newline escaped.
  EXPECT_EQ(agent::pendingArray({entry(""), entry("{\"a\":"), entry("{} {}"), entry("line\nbreak")}),
            R"(["","{\"a\":","{} {}","line\nbreak"])");
  // Invalid UTF-8 cannot stand in JSON text: the entry becomes a string with U+FFFD.
  EXPECT_EQ(agent::pendingArray({entry("{\"a\":\"\xff\"}")}), "[\"{\\\"a\\\":\\\"\xEF\xBF\xBD\\\"}\"]");
}

// Only a top-level object with a string "event" counts. A number, an array, a nested key or
// trailing text all yield "".
TEST(EventType, ReadsOnlyATopLevelStringEvent) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"event":"dispatch"})", "dispatch"},
      {R"({"event":5})", ""},
      {R"(["event"])", ""},
      {R"({"evt":{"event":"x"}})", ""},
      {"not json", ""},
      {R"({"event":"a"} trailing)", ""},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(agent::eventType(body), expected) << body;
}

TEST(EventFilter, SplitsTrimsAndSorts) {
  // The filter is split on commas and trimmed, empties are dropped, and duplicates collapse.
  EXPECT_EQ(agent::sortedKeys(agent::parseEventFilter(" dispatch , ,action_run,dispatch")),
            (std::vector<std::string>{"action_run", "dispatch"}));
  EXPECT_TRUE(agent::parseEventFilter(" , ,").empty());
  // Matching is case-sensitive, and sortedKeys orders by byte, so "B" sorts before "a".
  EXPECT_EQ(agent::sortedKeys(agent::parseEventFilter("b,B,a")), (std::vector<std::string>{"B", "a", "b"}));
}

}  // namespace
}  // namespace talvo::testing
