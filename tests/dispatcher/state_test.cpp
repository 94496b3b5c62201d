// The state file, restart recovery, and the slot messages and probes.

#include "common/files.hpp"
#include "fixture.hpp"

#include <filesystem>
#include <sys/stat.h>

namespace talvo::testing {
namespace {

using dispatcher::decodeState;
using dispatcher::dispatcherState;
using dispatcher::encodeState;

// The exact layout `encodeState` writes: two-space indent, slots in name order, and a free slot
// with only status and the year-1 timestamp. A Matrix event keeps an empty `repo`. Tests compare
// this text byte for byte, so any change to field order or spacing fails them.
const char* kFullState = R"({
  "slots": {
    "slot-a": {
      "status": "free",
      "assigned_at": "0001-01-01T00:00:00Z"
    },
    "slot-b": {
      "status": "busy",
      "assigned_issue": 7,
      "assigned_repo": "corvane/talvo",
      "assigned_at": "2024-03-05T23:59:00.5+02:00",
      "opened_pr": 12
    }
  },
  "queue": [
    {
      "evt": {
        "event": "issue_comment",
        "repo": "corvane/talvo",
        "issue": 9,
        "user": "bob",
        "comment": "/claude go"
      },
      "intent": "go"
    },
    {
      "evt": {
        "event": "matrix_message",
        "repo": "",
        "title": "Matrix message from @c:x",
        "matrix_room_id": "!r:x",
        "matrix_source": true
      },
      "intent": "hello"
    }
  ]
})";

// Returns `"<missing>"` when either layer of the `readIfExists` result is empty, so a failed read
// shows up in the assertion message instead of throwing.
std::string readFile(const std::string& path) {
  auto data = files::readIfExists(path);
  return data && data->has_value() ? **data : std::string("<missing>");
}

TEST(StateFile, EncodesTheDocumentExactlyAndReadsItBack) {
  auto decoded = decodeState(kFullState);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(encodeState(*decoded), kFullState);
  // The year-1 timestamp decodes as the zero time.
  EXPECT_TRUE(decoded->Slots.at("slot-a").AssignedAt.zero);
  EXPECT_EQ(decoded->Queue.at(1).Evt.MatrixRoomID, "!r:x");

  // An empty state writes the queue as `null`, not `[]`. Decoding accepts both as an empty queue.
  EXPECT_EQ(encodeState(dispatcherState{}), "{\n  \"slots\": {},\n  \"queue\": null\n}");
  for (const char* queue : {"null", "[]"}) {
    // Doubled braces are literal in `fmt::format`, so with `"null"` the text is
    // `{"slots":{},"queue":null}`.
    auto empty = decodeState(fmt::format(R"({{"slots":{{}},"queue":{}}})", queue));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Queue.empty());
  }
  // Field types are checked: a time that does not parse and an issue number given as a string both
  // fail decoding.
  EXPECT_FALSE(decodeState(R"({"slots":{"a":{"assigned_at":"yesterday"}}})"));
  EXPECT_FALSE(decodeState(R"({"slots":{"a":{"assigned_issue":"7"}}})"));
}

// Each test gets a fresh temporary directory, and `stateFile` points into it.
class Persistence : public DispatcherFixture {
 protected:
  TempDir dir;
  std::string stateFile = dir.file("state.json");
};

TEST_F(Persistence, FreshDispatcherSavesEveryConfiguredSlotWithMode0644AndNoLeftovers) {
  // Slots are configured out of order and slot-b has a token. The saved document lists them by
  // name, and the token is not in it.
  build({{"slot-b", "", "tok"}, {"slot-a"}}, stateFile);
  d->save();
  EXPECT_EQ(readFile(stateFile), R"({
  "slots": {
    "slot-a": {
      "status": "free",
      "assigned_at": "0001-01-01T00:00:00Z"
    },
    "slot-b": {
      "status": "free",
      "assigned_at": "0001-01-01T00:00:00Z"
    }
  },
  "queue": null
})");
  struct stat st {};
  ASSERT_EQ(::stat(stateFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Exactly one entry in the directory means the save leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(Persistence, RestartRestoresBusySlotAndQueueAndSavesTheSameDocument) {
  // The state is written before `build`, so `load` finds it.
  ASSERT_TRUE(files::writeAtomic(stateFile, kFullState));
  build({{"slot-a"}, {"slot-b"}}, stateFile);
  d->load();
  auto b = slot("slot-b");
  EXPECT_EQ(b.Status, "busy");
  EXPECT_EQ(b.AssignedIssue, 7);
  EXPECT_EQ(b.AssignedRepo, "corvane/talvo");
  EXPECT_EQ(b.OpenedPR, 12);
  EXPECT_EQ(d->queueSnapshot().size(), 2u);
  EXPECT_TRUE(logs.contains("dispatcher: load: restored slot slot-b busy (issue=7 repo=corvane/talvo)"));
  EXPECT_TRUE(logs.contains("dispatcher: load: restored 2 queued items"));
  d->save();
  // A save right after the load reproduces the input byte for byte.
  EXPECT_EQ(readFile(stateFile), kFullState);
}

TEST_F(Persistence, RestartChecksTheIdentityOfStoredBusySlots) {
  // `a` and `b` are busy, `c` is free but has `opened_pr`, and `gone` is not configured.
  ASSERT_TRUE(files::writeAtomic(stateFile, R"({"slots":{
    "a": {"status":"busy","assigned_issue":3,"assigned_repo":"o/r","assigned_at":"2024-01-01T00:00:00Z"},
    "b": {"status":"busy","assigned_issue":4,"assigned_repo":"o/r","assigned_at":"2024-01-01T00:00:00Z"},
    "c": {"status":"free","assigned_at":"0001-01-01T00:00:00Z","opened_pr":42},
    "gone": {"status":"busy","assigned_issue":5,"assigned_at":"0001-01-01T00:00:00Z"}},"queue":[]})"));
  // a's listener does not know its name (passes); b's reports another slot's name.
  build({{"a", ""}, {"b", "talvo-slot-9"}, {"c"}}, stateFile);
  slots[0]->setIdentity("");
  // `load` probes each stored busy slot. `b` reports another name, so it is freed and its issue
  // cleared. `c` keeps `opened_pr` while free. `gone` is only logged.
  d->load();
  EXPECT_EQ(slot("a").Status, "busy");
  EXPECT_EQ(slot("a").AssignedIssue, 3);
  EXPECT_EQ(slot("b").Status, "free");
  EXPECT_EQ(slot("b").AssignedIssue, 0);
  EXPECT_EQ(slot("c").Status, "free");
  EXPECT_EQ(slot("c").OpenedPR, 42);
  EXPECT_TRUE(d->queueSnapshot().empty());
  EXPECT_TRUE(logs.contains("dispatcher: load: slot b was busy (issue=4) but healthz failed (identity mismatch: "
                            "expected \"b\", got \"talvo-slot-9\") \u2014 marking free"));
  EXPECT_TRUE(logs.contains("dispatcher: load: ignoring state for unknown slot \"gone\""));
}

TEST_F(Persistence, UnreadableStateRestoresNothing) {
  // Truncated JSON: `load` logs the unmarshal failure and slot `a` keeps its default free status.
  ASSERT_TRUE(files::writeAtomic(stateFile, "{\"slots\": {\"a\": {\"status\": \"busy\""));
  build({{"a"}}, stateFile);
  d->load();
  EXPECT_EQ(slot("a").Status, "free");
  EXPECT_TRUE(logs.contains("dispatcher: load: unmarshal failed: "));

  // The parent directory does not exist. `load` treats that as no file and logs nothing, while
  // `save` cannot write and logs the failure.
  build({{"a"}}, dir.file("missing-dir/state.json"));
  d->load();  // a missing file is silent
  d->save();
  EXPECT_TRUE(logs.contains("dispatcher: save: write failed: "));
}

TEST_F(Persistence, EmptyStateFilePathDisablesPersistence) {
  // An empty path makes `load` and `save` touch no file, so the directory stays empty.
  build({{"a"}}, "");
  d->load();
  d->save();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

TEST_F(DispatcherFixture, DispatchMessageCarriesTokensOnlyWhereTheyBelong) {
  build({{"plain"}, {"owned", "", "slot-token"}}, "", "bot-token");
  dispatcher::wakeupEvent fromForge{"issue_comment", "corvane/talvo", 7, "Title", "alice", "/claude x", "br", "st"};
  // Keys come out in alphabetical order. The text `/claude x` and the last two constructor values
  // do not appear. The plain slot gets no forge token, and the bot token is left out for a forge
  // event.
  EXPECT_EQ(d->dispatchMsg("do it", "plain", fromForge),
            R"({"dispatcher_url":"http://127.0.0.1:18081","event":"dispatch","intent":"do it","issue":7,)"
            R"("repo":"corvane/talvo","title":"Title","user":"alice"})");
  // A slot configured with its own token receives it as `forgejo_token`.
  EXPECT_EQ(json::parse(d->dispatchMsg("x", "owned", fromForge))->at("forgejo_token"), "slot-token");

  // A default event with only the Matrix fields set still writes issue 0 and empty strings.
  // `matrix_bot_token` is added because `matrix_source` is true.
  dispatcher::wakeupEvent matrix;
  matrix.Event = "matrix_message";
  matrix.MatrixRoomID = "!room:x";
  matrix.MatrixSource = true;
  EXPECT_EQ(d->dispatchMsg("hi", "plain", matrix),
            R"({"dispatcher_url":"http://127.0.0.1:18081","event":"dispatch","intent":"hi","issue":0,)"
            R"("matrix_bot_token":"bot-token","matrix_room_id":"!room:x","matrix_source":true,)"
            R"("repo":"","title":"","user":""})");
}

TEST_F(DispatcherFixture, ProbeAndPostReportWhatWentWrong) {
  build({{"a"}});
  dispatcher::SlotConfig config{"a", slots[0]->url(), ""};
  // The check passes only when healthz answers 200 and the name matches. Each failure has its own
  // message.
  EXPECT_TRUE(d->verifySlotIdentity(config));
  slots[0]->setHealthStatus(503);
  EXPECT_EQ(d->verifySlotIdentity(config).error().message(), "healthz returned 503");
  slots[0]->setHealthStatus(200);
  slots[0]->setIdentity("b");
  EXPECT_EQ(d->verifySlotIdentity(config).error().message(), R"(identity mismatch: expected "a", got "b")");

  // The error body is trimmed: `"  method not allowed\n"` becomes `"method not allowed"`.
  slots[0]->setWakeupAnswer(405, "  method not allowed\n");
  EXPECT_EQ(d->postToSlot(config, "{}").error().message(), "slot returned HTTP 405: method not allowed");

  // Nothing listens on port 1.
  auto unreachable = d->verifySlotIdentity({"a", "http://127.0.0.1:1", ""});
  ASSERT_FALSE(unreachable);
  // `rfind(prefix, 0) == 0` is a prefix test. The rest of the message is the platform's connection
  // error.
  EXPECT_EQ(unreachable.error().message().rfind("healthz unreachable: Get \"http://127.0.0.1:1/healthz\": ", 0), 0u)
      << unreachable.error().message();
}

}  // namespace
}  // namespace talvo::testing
