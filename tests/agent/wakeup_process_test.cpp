// `agent wakeup` as a real process against a fake relay and a fake dispatcher.

#include "agent_test_support.hpp"
#include "background_talvo.hpp"
#include "support/fake_relay.hpp"
#include "support/fake_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>

namespace talvo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The dispatcher routes only /slot/free, the one endpoint the wakeup shutdown calls.
class WakeupProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    relay.start();
    dispatcher.on("/slot/free", CannedResponse{200, "", "text/plain"});
    dispatcher.start();
  }

  // The relay and dispatcher flags of every run; the listener URL stays on 127.0.0.1.
  std::vector<std::string> args(int port, std::vector<std::string> extra) const {
    std::vector<std::string> all{"agent", "wakeup", "--relay", relay.url(), "--dispatcher-url", dispatcher.url(),
                                 "--url", "http://127.0.0.1:" + std::to_string(port) + "/wakeup"};
    // Test-specific flags follow the common ones.
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  TempDir home;
  TempDir work;
  FakeRelay relay;
  FakeServer dispatcher;
};

// A log path in the shared /tmp, removed after the test.
struct SharedTmpFile {
  // The path is also removed on construction, so a leftover from an earlier run cannot break the
  // exact log comparisons.
  explicit SharedTmpFile(std::string p) : path(std::move(p)) { std::filesystem::remove(path); }
  ~SharedTmpFile() { std::filesystem::remove(path); }
  std::string path;
};

// This is the full lifecycle. The slot is detected two levels above the cwd, and the port and /tmp
// log path are derived from it. The log is created with mode 0600, and SIGTERM leads to deregister
// and then the slot-free notice, with exit code 0.
TEST_F(WakeupProcess, DetectsSlotFromWorktreeAndShutsDownCleanlyOnSigterm) {
  const int n = freeSlotNumber();
  // The port follows the same 19998 + N rule as slot-info, so slot 2 would listen on 20000.
  const int port = 19998 + n;
  const std::string slot = "talvo-slot-" + std::to_string(n);
  const std::string nested = work.file(slot + "/src/pkg");
  std::filesystem::create_directories(nested);
  SharedTmpFile log("/tmp/wakeup-" + slot + ".log");

  // With --all, the registration body holds only repo and url.
  BackgroundTalvo listener(args(port, {"--all"}), isolatedRun(home, nested));
  ASSERT_TRUE(waitUntilServing(port)) << listener.err();

  const auto health = listenerRequest(port, "GET", "/healthz");
  EXPECT_EQ(health.body, "{\"slot\":\"" + slot + "\",\"status\":\"ok\"}\n");
  EXPECT_EQ(*health.header("content-type"), "application/json");

  const std::string body = "{\"event\":\"dispatch\",\n \"issue\": 7}";
  EXPECT_EQ(listenerRequest(port, "POST", "/wakeup", body).status, 200);
  // A log line is "WAKEUP " plus the raw body, so a newline inside the body splits the entry over
  // two lines.
  EXPECT_EQ(readText(log.path), "WAKEUP " + body + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(log.path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  listener.signal(SIGTERM);
  ASSERT_EQ(listener.wait(), 0) << listener.err();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/wakeup";
  // stderr must match exactly, in this order: log path, registration, ready, shutdown,
  // deregistration, slot freed.
  EXPECT_EQ(listener.err(), "logging to " + log.path + "\n" +
                                "registered: relay=" + relay.url() + " repo=corvane/talvo url=" + url + "\n" +
                                "wakeup listener ready on :" + std::to_string(port) + "\n" +
                                "shutting down...\n"
                                "deregistered\n"
                                "notified dispatcher: slot=" + slot + " free\n");
  // With a log file in use, nothing is written to stdout.
  EXPECT_EQ(listener.out(), "");

  const auto registrations = relay.calls();
  ASSERT_EQ(registrations.size(), 2u);
  const std::string registration = "{\"repo\":\"corvane/talvo\",\"url\":\"" + url + "\"}";
  EXPECT_EQ(registrations[0].method, "POST");
  EXPECT_EQ(registrations[0].body, registration);
  // Deregistration repeats the registration body byte for byte.
  EXPECT_EQ(registrations[1].method, "DELETE");
  EXPECT_EQ(registrations[1].body, registration);
  const auto freed = dispatcher.requestsTo("/slot/free");
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0].body, "{\"slot\":\"" + slot + "\"}");
  EXPECT_EQ(freed[0].header("Content-Type"), "application/json");
}

// An explicit --port is kept, but the slot is still detected. Here the cwd is the slot directory
// itself.
TEST_F(WakeupProcess, ExplicitPortInsideSlotKeepsPortButDetectsSlot) {
  const int n = freeSlotNumber();
  const std::string slot = "talvo-slot-" + std::to_string(n);
  std::filesystem::create_directories(work.file(slot));
  const int port = freePort();
  const std::string logPath = work.file("explicit.log");

  BackgroundTalvo listener(args(port, {"--branch", "feat/x", "--port", std::to_string(port), "--log-file", logPath}),
                           isolatedRun(home, work.file(slot)));
  ASSERT_TRUE(waitUntilServing(port)) << listener.err();
  EXPECT_EQ(listenerRequest(port, "GET", "/healthz").body, "{\"slot\":\"" + slot + "\",\"status\":\"ok\"}\n");
  EXPECT_THAT(listener.err(), HasSubstr("logging to " + logPath + "\n"));
  EXPECT_EQ(relay.calls().at(0).body,
            "{\"repo\":\"corvane/talvo\",\"branch\":\"feat/x\",\"url\":\"http://127.0.0.1:" + std::to_string(port) +
                "/wakeup\"}");
}

TEST_F(WakeupProcess, ExplicitSlotAndPortOutsideSlotUseTheDefaultLogPath) {
  const int port = freePort();
  // The pid and port make the name unique in the shared /tmp across concurrent runs.
  const std::string slot = "agent-test-" + std::to_string(::getpid()) + "-" + std::to_string(port);
  SharedTmpFile log("/tmp/wakeup-" + slot + ".log");

  BackgroundTalvo listener(args(port, {"--issue", "144", "--slot", slot, "--port", std::to_string(port)}),
                           isolatedRun(home, work.path()));
  ASSERT_TRUE(waitUntilServing(port)) << listener.err();
  EXPECT_EQ(listenerRequest(port, "GET", "/healthz").body, "{\"slot\":\"" + slot + "\",\"status\":\"ok\"}\n");
  EXPECT_THAT(listener.err(), HasSubstr("logging to " + log.path + "\n"));
  // Because --slot was given, no detection was attempted and no "not inside" message appears.
  EXPECT_THAT(listener.err(), Not(HasSubstr("not inside")));
  EXPECT_EQ(relay.calls().at(0).body,
            "{\"repo\":\"corvane/talvo\",\"issue\":144,\"url\":\"http://127.0.0.1:" + std::to_string(port) +
                "/wakeup\"}");
}

// With no slot and no --log-file, wakeup lines go to stdout and shutdown sends no slot-free
// notice.
TEST_F(WakeupProcess, WithoutSlotWritesToStandardOutputAndSendsNoSlotFreeNotice) {
  const int port = freePort();
  BackgroundTalvo listener(args(port, {"--all", "--port", std::to_string(port)}), isolatedRun(home, work.path()));
  ASSERT_TRUE(waitUntilServing(port)) << listener.err();

  // A POST to /healthz is answered 200 with an empty body, not 405 like the other two paths.
  const auto health = listenerRequest(port, "POST", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "");
  EXPECT_EQ(listenerRequest(port, "POST", "/wakeup", "plain text").status, 200);
  EXPECT_EQ(listener.out(), "WAKEUP plain text\n");

  listener.signal(SIGINT);
  ASSERT_EQ(listener.wait(), 0) << listener.err();
  EXPECT_THAT(listener.err(), Not(HasSubstr("logging to")));
  EXPECT_THAT(listener.err(), HasSubstr("shutting down...\nderegistered\n"));
  EXPECT_THAT(listener.err(), Not(HasSubstr("notified dispatcher")));
  EXPECT_TRUE(dispatcher.requestsTo("/slot/free").empty());
}

TEST_F(WakeupProcess, EventFilterLimitsWakeupLinesButPendingKeepsEverything) {
  const int port = freePort();
  const std::string logPath = work.file("filtered.log");
  BackgroundTalvo listener(
      args(port, {"--all", "--port", std::to_string(port), "--log-file", logPath, "--events", " dispatch , ,action_run,dispatch"}),
      isolatedRun(home, work.path()));
  ASSERT_TRUE(waitUntilServing(port)) << listener.err();
  // The filter is reported deduplicated and sorted, as in the EventFilter unit test.
  EXPECT_THAT(listener.err(), HasSubstr("event filter: action_run,dispatch\n"));

  // Only bodies 1 and 4 carry a top-level string event in the filter. Body 3's event is an array,
  // so it does not count.
  const std::vector<std::string> bodies = {
      R"({"event":"issue_comment","comment":"hi"})",
      R"({"event":"dispatch","issue":3})",
      "not json \"quoted\"",
      R"({"event":["dispatch"]})",
      R"({"event":"action_run"})",
  };
  for (const auto& body : bodies) ASSERT_EQ(listenerRequest(port, "POST", "/wakeup", body).status, 200);
  // Each line is written before the answer, so the log is complete here.
  EXPECT_EQ(readText(logPath), "WAKEUP " + bodies[1] + "\nWAKEUP " + bodies[4] + "\n");

  const auto pending = listenerRequest(port, "GET", "/pending");
  EXPECT_EQ(pending.status, 200);
  EXPECT_EQ(*pending.header("content-type"), "application/json");
  // /pending keeps all five bodies. The non-JSON one becomes a JSON string with its quotes
  // escaped.
  EXPECT_EQ(pending.body, "[" + bodies[0] + "," + bodies[1] + R"(,"not json \"quoted\"",)" + bodies[3] + "," +
                              bodies[4] + "]\n");
  // Reading /pending drains it, so a second read is empty.
  EXPECT_EQ(listenerRequest(port, "GET", "/pending").body, "[]\n");
}

TEST_F(WakeupProcess, WrongMethodsAndUnknownPaths) {
  const int port = freePort();
  BackgroundTalvo listener(args(port, {"--all", "--port", std::to_string(port), "--log-file", ""}),
                           isolatedRun(home, work.path()));
  ASSERT_TRUE(waitUntilServing(port)) << listener.err();

  // Known paths answer 405 to a wrong method.
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/wakeup"}, {"PUT", "/wakeup"}, {"POST", "/pending"}, {"DELETE", "/pending"}}) {
    const auto response = listenerRequest(port, method, path, "{}");
    EXPECT_EQ(response.status, 405) << method << " " << path;
    EXPECT_EQ(response.body, "method not allowed\n") << method << " " << path;
  }
  // A trailing slash makes the path unknown, so it gets 404 rather than the /pending handler.
  EXPECT_EQ(listenerRequest(port, "GET", "/pending/").status, 404);
  // The refused requests stored nothing.
  EXPECT_EQ(listenerRequest(port, "GET", "/pending").body, "[]\n");
  EXPECT_EQ(listener.out(), "");
}

TEST_F(WakeupProcess, OversizedBodyIsRefusedAndNotStored) {
  const int port = freePort();
  BackgroundTalvo listener(args(port, {"--all", "--port", std::to_string(port)}), isolatedRun(home, work.path()));
  ASSERT_TRUE(waitUntilServing(port)) << listener.err();
  // The body is 1024 * 1024 + 2 bytes, just over 1 MiB, and is refused with 413 before being
  // queued.
  const std::string big = "\"" + std::string(1024 * 1024, 'x') + "\"";
  EXPECT_EQ(listenerRequest(port, "POST", "/wakeup", big).status, 413);
  EXPECT_EQ(listenerRequest(port, "GET", "/pending").body, "[]\n");
}

// The existing file is 0644 with prior content. The listener appends to it and narrows the mode to
// 0600.
TEST_F(WakeupProcess, AppendsToAnExistingLogAndNarrowsItsMode) {
  const int port = freePort();
  const std::string logPath = work.file("existing.log");
  {
    std::FILE* file = std::fopen(logPath.c_str(), "w");
    std::fputs("earlier line\n", file);
    std::fclose(file);
    ::chmod(logPath.c_str(), 0644);
  }
  BackgroundTalvo listener(args(port, {"--all", "--port", std::to_string(port), "--log-file", logPath}),
                           isolatedRun(home, work.path()));
  ASSERT_TRUE(waitUntilServing(port)) << listener.err();
  ASSERT_EQ(listenerRequest(port, "POST", "/wakeup", "{}").status, 200);
  EXPECT_EQ(readText(logPath), "earlier line\nWAKEUP {}\n");
  struct stat info {};
  ASSERT_EQ(::stat(logPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The link points at a missing target. Opening is refused without creating the target, and it
// fails before any relay registration.
TEST_F(WakeupProcess, RefusesALogPathThatIsASymbolicLink) {
  const std::string target = work.file("target");
  const std::string link = work.file("wakeup.log");
  std::filesystem::create_symlink(target, link);
  const auto result =
      runTalvo(args(freePort(), {"--all", "--log-file", link}), isolatedRun(home, work.path()));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("opening log file " + link + ": open " + link +
                                    ": refusing to follow a symbolic link\n"));
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_TRUE(relay.calls().empty());
}

TEST_F(WakeupProcess, RefusesALogFileOwnedByAnotherUser) {
  // Giving a file to uid 65534 needs root, so unprivileged runs skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string logPath = work.file("foreign.log");
  std::FILE* file = std::fopen(logPath.c_str(), "w");
  std::fclose(file);
  ASSERT_EQ(::chown(logPath.c_str(), 65534, 65534), 0);
  const auto result = runTalvo(args(freePort(), {"--all", "--log-file", logPath}), isolatedRun(home, work.path()));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("opening log file " + logPath + ": file is owned by another user\n"));
}

// Without --issue, --branch or --all, startup exits 1 before contacting the relay.
TEST_F(WakeupProcess, RequiresAWatchTarget) {
  const auto result = runTalvo(args(freePort(), {}), isolatedRun(home, work.path()));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("one of --issue, --branch, or --all is required\n"));
  EXPECT_TRUE(relay.calls().empty());
}

TEST_F(WakeupProcess, RelayFailureEndsStartUp) {
  relay.setAnswer(502, "relay down");
  const auto result = runTalvo(args(freePort(), {"--all", "--log-file", ""}), isolatedRun(home, work.path()));
  EXPECT_EQ(result.exitCode, 1);
  // A relay refusal at startup is fatal, unlike the warning printed when deregistration fails at
  // shutdown.
  EXPECT_THAT(result.err, HasSubstr("registering with relay: relay returned HTTP 502: relay down\n"));
}

// A socket on INADDR_ANY holds a kernel-chosen port, so the listener's bind fails. Registration
// happens first and is left in place: one POST, no DELETE, no slot-free notice.
TEST_F(WakeupProcess, TakenPortFailsAfterRegisteringAndKeepsTheRegistration) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  const auto result = runTalvo(args(port, {"--all", "--port", std::to_string(port), "--slot", "talvo-slot-9"}),
                               isolatedRun(home, work.path()));
  ::close(holder);
  EXPECT_EQ(result.exitCode, 1);
  const auto registered = result.err.find("registered: relay=");
  const auto failed = result.err.find("listen tcp 0.0.0.0:" + std::to_string(port) + ": bind: address already in use\n");
  ASSERT_NE(registered, std::string::npos) << result.err;
  ASSERT_NE(failed, std::string::npos) << result.err;
  // "registered" must appear in stderr before the bind error.
  EXPECT_LT(registered, failed);
  const auto calls = relay.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_TRUE(dispatcher.requests().empty());
}

TEST_F(WakeupProcess, SecondSignalDuringShutdownIsAbsorbedAndFailuresAreWarnings) {
  // The dispatcher holds the slot-free notice until the test has sent a second signal.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FakeServer slowDispatcher;
  // The handler blocks until released, then refuses with 404 so the notice fails.
  slowDispatcher.on("/slot/free", [released](const http::ServerRequest&, http::ServerResponse& response) {
    released.wait();
    response.text(404, "unknown slot");
  });
  slowDispatcher.start();
  // Released on every path, or the fake's destructor would wait for the held request.
  struct ReleaseOnExit {
    std::promise<void>& promise;
    bool done = false;
    void now() {
      if (!done) promise.set_value();
      done = true;
    }
    ~ReleaseOnExit() { now(); }
  } releaser{release};
  // The relay answers 200 during startup and is switched to 500 once serving, so deregistration
  // fails at shutdown.
  relay.setAnswer(200, "");

  const int port = freePort();
  std::vector<std::string> arguments{"agent", "wakeup", "--relay", relay.url(), "--dispatcher-url", slowDispatcher.url(),
                                     "--url", "http://127.0.0.1:" + std::to_string(port) + "/wakeup",
                                     "--all", "--port", std::to_string(port), "--slot", "talvo-slot-5",
                                     "--log-file", work.file("w.log")};
  BackgroundTalvo listener(arguments, isolatedRun(home, work.path()));
  ASSERT_TRUE(waitUntilServing(port)) << listener.err();
  relay.setAnswer(500, "gone");

  listener.signal(SIGTERM);
  // Once the notice reaches the dispatcher, shutdown is in its last step. The extra signals then
  // arrive while it is blocked there.
  ASSERT_TRUE(slowDispatcher.waitFor("/slot/free", 1));
  listener.signal(SIGINT);
  listener.signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a default action to strike
  // The process survived both extra signals, so they were absorbed rather than handled by their
  // default action.
  EXPECT_TRUE(listener.running());
  releaser.now();

  ASSERT_EQ(listener.wait(), 0) << listener.err();
  const std::string err = listener.err();
  // Both shutdown failures are printed as warnings, and the exit code stays 0.
  EXPECT_THAT(err, HasSubstr("shutting down...\nwarning: deregister failed: relay returned HTTP 500: gone\n"
                             "warning: dispatcher notify failed: HTTP 404: unknown slot\n\n"));
  // find and rfind agree, so "shutting down..." was printed once and the extra signals did not
  // start shutdown again.
  EXPECT_EQ(err.find("shutting down..."), err.rfind("shutting down..."));
}

}  // namespace
}  // namespace talvo::testing
