// The Matrix sync loop against a fake homeserver: what is delivered, invitations, retries
// and how the loop ends.

#include "matrix/sync.hpp"
#include "support/fake_matrix.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace talvo::matrix {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Equality and the stream operator below let ElementsAre compare delivered messages and print them
// when a check fails.
struct Delivered {
  std::string room;
  std::string sender;
  std::string body;
  bool operator==(const Delivered&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Delivered& d) {
  return out << "{" << d.room << ", " << d.sender << ", " << d.body << "}";
}

// The fake server is created with this ID, and messages sent under it must never be delivered.
const std::string kOwnID = "@bot:example.com";

// Runs a syncer on its own thread and collects what it delivers and logs.
class SyncLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.setHoldCap(std::chrono::milliseconds(200));
    server.requireToken("secret");
    server.start();
  }
  // Joining here keeps the loop thread from outliving the fixture; destroying a std::thread that
  // is still joinable calls std::terminate.
  void TearDown() override { finish(); }

  void startLoop(bool watchAll, const std::string& mxid = "") {
    SyncTiming timing;
    // A 50 ms retry keeps the tests that provoke sync failures fast; the retry-wait test builds
    // its own client with the default five-second delay.
    timing.retryDelay = std::chrono::milliseconds(50);
    timing.clientTimeout = std::chrono::seconds(10);
    // The trailing "//" on the URL is checked by SendsTheDocumentedSyncRequests, which expects it
    // to be dropped from the sync path.
    auto client = newMatrixSyncClient(server.url() + "//", "secret", timing);
    syncer = newMatrixSyncer(
        client, mxid, watchAll,
        [this](const std::string& room, const std::string& sender, const std::string& body) {
          std::lock_guard lock(mu);
          delivered.push_back({room, sender, body});
          cv.notify_all();
        },
        [this](const std::string& line) {
          std::lock_guard lock(mu);
          logs.push_back(line);
          cv.notify_all();
        });
    // Run's result is stored under mu so that waitForEnd can tell whether the loop ended and how.
    loop = std::thread([this] {
      auto result = syncer->Run(ctx);
      std::lock_guard lock(mu);
      runResult = result;
      cv.notify_all();
    });
  }

  // Waits for the loop to have finished its first sync.
  void waitUntilLooping() { ASSERT_TRUE(waitForLog("matrix sync: initial sync complete, entering loop")); }

  // Counts exact matches of the whole line and waits up to 10 s, returning false on timeout so a
  // failing test stops instead of hanging.
  bool waitForLog(const std::string& line, std::size_t count = 1) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<std::size_t>(std::count(logs.begin(), logs.end(), line)) >= count;
    });
  }
  bool waitForLogsStartingWith(const std::string& prefix, std::size_t count) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [&](const std::string& l) {
               // rfind from position 0 is a starts-with test: it matches only when the prefix sits
               // at the very beginning.
               return l.rfind(prefix, 0) == 0;
             })) >= count;
    });
  }
  bool waitForBody(const std::string& body) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::any_of(delivered.begin(), delivered.end(), [&](const Delivered& d) { return d.body == body; });
    });
  }
  // Returns nullopt when Run has not ended within 10 s.
  std::optional<Result<void>> waitForEnd() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return runResult.has_value(); });
    return runResult;
  }
  std::vector<Delivered> deliveredSoFar() {
    std::lock_guard lock(mu);
    return delivered;
  }
  std::vector<std::string> logsSoFar() {
    std::lock_guard lock(mu);
    return logs;
  }
  // Cancelling first lets Run return so the join can finish; the joinable check lets TearDown call
  // this again after a test already has.
  void finish() {
    ctx.cancel();
    if (loop.joinable()) loop.join();
  }

  testing::FakeMatrix server{kOwnID};
  Context ctx;
  std::shared_ptr<matrixSyncer> syncer;
  std::thread loop;
  // mu guards delivered, logs and runResult, which the loop thread writes and the test thread
  // reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Delivered> delivered;
  std::vector<std::string> logs;
  std::optional<Result<void>> runResult;
};

TEST_F(SyncLoopTest, DeliversOnlyNewPlainTextMessagesOfOthers) {
  server.joinRoom("!a:example.com");
  // Written before the loop starts, so it must not be delivered: only messages arriving after the
  // initial sync count.
  server.addMessage("!a:example.com", "@alice:example.com", "written before the start");
  startLoop(true);
  waitUntilLooping();

  const std::string room = "!a:example.com";
  server.addMessage(room, kOwnID, "my own message");
  server.addMessage(room, "@alice:example.com", "a notice", "m.notice");
  server.addMessage(room, "@alice:example.com", "an emote", "m.emote");
  server.addMessage(room, "@alice:example.com", "", "m.text");
  // Besides own messages, notices, emotes and an empty body, none of these is delivered either:
  // content that is not an object, a non-string body, a missing msgtype, missing content, and a
  // type other than m.room.message.
  server.addEvent(room, {{"type", "m.room.message"}, {"sender", "@alice:example.com"}, {"content", "not an object"}});
  server.addEvent(room, {{"type", "m.room.message"}, {"sender", "@alice:example.com"}, {"content", {{"msgtype", "m.text"}, {"body", 42}}}});
  server.addEvent(room, {{"type", "m.room.message"}, {"sender", "@alice:example.com"}, {"content", {{"body", "no msgtype"}}}});
  server.addEvent(room, {{"type", "m.room.message"}, {"sender", "@alice:example.com"}});
  server.addEvent(room, {{"type", "m.reaction"}, {"sender", "@alice:example.com"}, {"content", {{"msgtype", "m.text"}, {"body", "reaction"}}}});
  server.addMessage(room, "@alice:example.com", "hello");
  // Room !b is never joined, so its message is not delivered, while !c is joined during the run
  // and its message is.
  server.addMessage("!b:example.com", "@carol:example.com", "not joined there");
  server.joinRoom("!c:example.com");
  server.addMessage("!c:example.com", "@carol:example.com", "second room");
  // "second room" is added last, so once it arrives every earlier event has been seen, and the
  // exact list below shows what was filtered out.
  ASSERT_TRUE(waitForBody("second room"));

  EXPECT_THAT(deliveredSoFar(), ElementsAre(Delivered{room, "@alice:example.com", "hello"},
                                            Delivered{"!c:example.com", "@carol:example.com", "second room"}));
  EXPECT_EQ(logsSoFar().front(), "matrix sync: running as @bot:example.com");
  finish();
  ASSERT_TRUE(runResult.has_value());
  // A cancelled Run ends with success, not with an error.
  EXPECT_TRUE(*runResult);
}

TEST_F(SyncLoopTest, SendsTheDocumentedSyncRequests) {
  startLoop(true);
  waitUntilLooping();
  ASSERT_TRUE(server.waitForSyncs(3));
  finish();
  const auto syncs = server.requestsTo("/_matrix/client/v3/sync");
  ASSERT_GE(syncs.size(), 2u);
  // The first sync has no since parameter; each later one carries the next_batch token (s followed
  // by digits) from the answer before it.
  EXPECT_EQ(syncs[0].query, "timeout=30000");
  EXPECT_THAT(syncs[1].query, ::testing::MatchesRegex("since=s[0-9]+&timeout=30000"));
  EXPECT_EQ(syncs[0].authorization, "Bearer secret");
  // The trailing slashes of the homeserver URL are gone.
  EXPECT_EQ(syncs[0].rawPath, "/_matrix/client/v3/sync");
  // With an empty own ID the syncer asks whoami once at the start.
  EXPECT_EQ(server.requestsTo("/_matrix/client/v3/account/whoami").size(), 1u);
}

TEST_F(SyncLoopTest, WatchesOnlyAddedAndInvitedRoomsUnlessWatchingAll) {
  server.joinRoom("!joined:example.com");
  server.invite("!pending:example.com");
  server.failJoin("!refused:example.com", 403, R"({"errcode":"M_FORBIDDEN"})");
  // With watchAll false, only added rooms and rooms whose invites were accepted are processed;
  // because an own ID is given, whoami is skipped.
  startLoop(false, kOwnID);
  waitUntilLooping();
  EXPECT_THAT(logsSoFar(), Contains("matrix sync: accepting pending invite to !pending:example.com"));
  EXPECT_TRUE(server.joined("!pending:example.com"));
  EXPECT_TRUE(server.requestsTo("/_matrix/client/v3/account/whoami").empty());  // own ID was given

  // Adding an empty room ID does nothing, and a joined room is still ignored until it is added.
  syncer->AddRoom("");
  EXPECT_FALSE(syncer->shouldProcess(""));
  EXPECT_FALSE(syncer->shouldProcess("!joined:example.com"));

  server.addMessage("!joined:example.com", "@alice:example.com", "unwatched");
  server.addMessage("!pending:example.com", "@alice:example.com", "in accepted room");
  ASSERT_TRUE(waitForBody("in accepted room"));

  syncer->AddRoom("!joined:example.com");
  server.invite("!new:example.com");
  server.invite("!refused:example.com");
  // Invites that arrive during the loop are accepted as well; a refused join is only logged, and
  // the loop keeps running.
  ASSERT_TRUE(waitForLog("matrix sync: accepting invite to !new:example.com"));
  ASSERT_TRUE(waitForLogsStartingWith("matrix sync: join !refused:example.com failed: ", 1));
  server.addMessage("!joined:example.com", "@alice:example.com", "watched now");
  // The refused room was never joined, so this message never reaches the callback.
  server.addMessage("!refused:example.com", "@alice:example.com", "never joined");
  server.addMessage("!new:example.com", "@alice:example.com", "in new room");
  ASSERT_TRUE(waitForBody("in new room"));
  ASSERT_TRUE(waitForBody("watched now"));

  std::vector<std::string> bodies;
  for (const auto& d : deliveredSoFar()) bodies.push_back(d.body);
  EXPECT_THAT(bodies, ElementsAre("in accepted room", "watched now", "in new room"));
  EXPECT_THAT(logsSoFar(), Contains("matrix sync: join !refused:example.com failed: Matrix POST "
                                    "/_matrix/client/v3/join/%21refused:example.com: HTTP 403: "
                                    R"({"errcode":"M_FORBIDDEN"})"));
  // requestsTo matches the unescaped path, while rawPath keeps the %21 the client actually sent.
  const auto joins = server.requestsTo("/_matrix/client/v3/join/!new:example.com");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].rawPath, "/_matrix/client/v3/join/%21new:example.com");
  EXPECT_EQ(joins[0].body, "{}");
  EXPECT_EQ(joins[0].contentType, "application/json");
}

TEST_F(SyncLoopTest, LaterSyncFailuresAreLoggedAndRetriedFromTheSamePosition) {
  // The first sync succeeds and each later one gets a 401, so the failures come only after the
  // loop has started.
  server.failSyncsAfter(1, 401, "  {\"errcode\":\"M_UNKNOWN_TOKEN\"}\n");
  startLoop(true);
  waitUntilLooping();
  const std::string line =
      "matrix sync: sync error: Matrix GET /_matrix/client/v3/sync: HTTP 401: {\"errcode\":\"M_UNKNOWN_TOKEN\"}"
      " \u2014 retrying in 50ms";
  ASSERT_TRUE(waitForLog(line, 3));
  finish();
  ASSERT_TRUE(runResult.has_value());
  EXPECT_TRUE(*runResult);
  const auto syncs = server.requestsTo("/_matrix/client/v3/sync");
  ASSERT_GE(syncs.size(), 4u);
  // Every retry repeats the since value of the first failing sync, because a failed sync does not
  // advance the position.
  for (std::size_t i = 2; i < syncs.size(); ++i) EXPECT_EQ(syncs[i].query, syncs[1].query);
}

TEST_F(SyncLoopTest, CancellingDuringTheRetryWaitEndsRunAtOnce) {
  server.failSyncsAfter(1, 500, "down");
  SyncTiming timing;  // the real five-second wait
  auto client = newMatrixSyncClient(server.url(), "secret", timing);
  EXPECT_EQ(client->timing().retryDelay, std::chrono::seconds(5));
  // There is no delivery callback here; only log lines are collected.
  syncer = newMatrixSyncer(client, kOwnID, true, nullptr, [this](const std::string& line) {
    std::lock_guard lock(mu);
    logs.push_back(line);
    cv.notify_all();
  });
  loop = std::thread([this] {
    auto result = syncer->Run(ctx);
    std::lock_guard lock(mu);
    runResult = result;
    cv.notify_all();
  });
  // The first retry log shows the loop is waiting out its five-second delay when it gets
  // cancelled.
  ASSERT_TRUE(waitForLog("matrix sync: sync error: Matrix GET /_matrix/client/v3/sync: HTTP 500: down \u2014 retrying in 5s"));
  ctx.cancel();
  auto ended = waitForEnd();
  ASSERT_TRUE(ended.has_value()) << "Run did not end during the retry wait";
  EXPECT_TRUE(*ended);
}

TEST_F(SyncLoopTest, WhoamiFailureEndsRun) {
  // The token required by the server now differs from the client's "secret", so whoami gets a 401,
  // and Run ends with an error prefixed "whoami: ".
  server.requireToken("other");
  startLoop(true);
  auto ended = waitForEnd();
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(*ended);
  EXPECT_THAT(ended->error().message(),
              StartsWith("whoami: Matrix GET /_matrix/client/v3/account/whoami: HTTP 401: {\"errcode\":\"M_UNKNOWN_TOKEN\""));
}

TEST_F(SyncLoopTest, InitialSyncFailureEndsRun) {
  // With no successful sync allowed, the initial sync fails, and unlike a later failure this ends
  // Run with the trimmed body in its message.
  server.failSyncsAfter(0, 502, " bad gateway ");
  startLoop(true, kOwnID);
  auto ended = waitForEnd();
  ASSERT_TRUE(ended.has_value());
  ASSERT_FALSE(*ended);
  EXPECT_EQ(ended->error().message(), "initial sync: Matrix GET /_matrix/client/v3/sync: HTTP 502: bad gateway");
}

TEST(SyncParsing, MalformedSyncAnswersAreErrorsNotCrashes) {
  // Each answer has a wrong shape at a different depth, from the top level down to an event's
  // type, and each must be reported as a parse error.
  const std::vector<std::string> bodies = {
      "not json",
      R"([])",
      R"({"next_batch": 5})",
      R"({"next_batch": "s1", "rooms": []})",
      R"({"next_batch": "s1", "rooms": {"join": []}})",
      R"({"next_batch": "s1", "rooms": {"join": {"!a:x": 3}}})",
      R"({"next_batch": "s1", "rooms": {"join": {"!a:x": {"timeline": {"events": {}}}}}})",
      R"({"next_batch": "s1", "rooms": {"join": {"!a:x": {"timeline": {"events": [7]}}}}})",
      R"({"next_batch": "s1", "rooms": {"join": {"!a:x": {"timeline": {"events": [{"type": 1}]}}}}})",
      R"({"next_batch": "s1", "rooms": {"invite": "x"}})",
  };
  testing::FakeMatrix server;
  server.start();
  auto client = newMatrixSyncClient(server.url(), "t");
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    server.overrideAnswer("GET", "/_matrix/client/v3/sync", 200, body);
    // sync is called directly with an empty since and no loop, so only the parsing is tested.
    auto response = client->sync(Context(), "");
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().message(), StartsWith("parsing sync response: "));
  }
  // Extra members and an empty leave map are accepted, an invite is listed by its room key
  // whatever its value, and an event with string content still parses; the delivery test shows
  // such an event is filtered later.
  server.overrideAnswer("GET", "/_matrix/client/v3/sync", 200,
                        R"({"next_batch": "s9", "extra": 1, "rooms": {"join": {"!a:x": {"timeline": {"events": [
                             {"type": "m.room.message", "sender": "@u:x", "content": "raw"}]}}},
                             "invite": {"!i:x": 5}, "leave": {}}})");
  auto response = client->sync(Context(), "");
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->next_batch, "s9");
  EXPECT_THAT(response->invite, ElementsAre("!i:x"));
  ASSERT_EQ(response->join.at("!a:x").size(), 1u);
  EXPECT_EQ(response->join.at("!a:x")[0].sender, "@u:x");
}

}  // namespace
}  // namespace talvo::matrix
