// Routing of /wakeup events: commands, follow-ups, pull-request owners, the queue and stops.

#include "fixture.hpp"

#include <gmock/gmock.h>

namespace talvo::testing {
namespace {

using dispatcher::parseClaudeCommand;

// The command is matched in any case anywhere in the comment, and the intent is the rest of its
// line, trimmed, non-breaking space included. When nothing follows the command on its line, the
// next non-blank line becomes the intent. stop and cancel count as a stop only when they are the
// whole instruction, even glued to the command, so "stop now" is an ordinary intent.
TEST(ParseClaudeCommand, FindsTheFirstLineInstructionAndStopWords) {
  struct Case {
    std::string comment;
    bool found;
    bool stop;
    std::string intent;
  };
  const std::vector<Case> cases = {
      {"Some words /CLAUDE    fix the flaky test  \nsecond line", true, false, "fix the flaky test"},
      {"/claude", true, false, ""},
      {"/claude\n\n  later line", true, false, "later line"},  // leading blank lines are trimmed first
      {"/claude StOp", true, true, ""},
      {"/claude cancel", true, true, ""},
      {"/claudestop", true, true, ""},
      {"/claude stop now", true, false, "stop now"},
      {"no command here", false, false, ""},
      {"first\nthen /Claude go\u00a0", true, false, "go"},
  };
  for (const auto& c : cases) {
    auto got = parseClaudeCommand(c.comment);
    EXPECT_EQ(got.found, c.found) << c.comment;
    EXPECT_EQ(got.stop, c.stop) << c.comment;
    EXPECT_EQ(got.intent, c.intent) << c.comment;
  }
}

class Routing : public DispatcherFixture {};

// slot-1 has its own token, so its acknowledgement is signed with it; slot-2 has none.
TEST_F(Routing, AssignsAFreeSlotAcknowledgesAndSendsFollowUpsWithoutAProbe) {
  build({{"slot-1", "", "tok-1"}, {"slot-2"}});
  serve();
  auto answer = comment(7, "/claude fix it");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  ASSERT_EQ(slots[0]->messagesOf("dispatch").size(), 1u);
  EXPECT_EQ(slots[0]->messagesOf("dispatch")[0]["intent"], "fix it");
  EXPECT_EQ(slot("slot-1").Status, "busy");
  EXPECT_EQ(slot("slot-1").AssignedIssue, 7);
  EXPECT_FALSE(slot("slot-1").AssignedAt.zero);
  ASSERT_EQ(forge.comments().size(), 1u);
  EXPECT_EQ(forge.comments()[0].path, "/api/v1/repos/corvane/talvo/issues/7/comments");
  EXPECT_EQ(forge.comments()[0].body, "Picked up by **slot-1** \u2014 I'll get started on: fix it");
  EXPECT_EQ(forge.comments()[0].authorization, "token tok-1");
  EXPECT_TRUE(logs.contains("dispatcher: assigned issue=7 repo=corvane/talvo to slot=slot-1"));

  // A follow-up on an issue already held by a slot goes straight to that slot, with no new
  // identity probe and nothing sent to slot-2.
  const std::size_t probes = slots[0]->probes();
  comment(7, "/claude also this");
  EXPECT_EQ(slots[0]->probes(), probes);
  EXPECT_EQ(slots[0]->messagesOf("dispatch").size(), 2u);
  EXPECT_TRUE(slots[1]->messages().empty());
  EXPECT_EQ(forge.comments().at(1).body, "**slot-1** received your follow-up: also this");
  EXPECT_TRUE(logs.contains("dispatcher: routed follow-up for issue=7 repo=corvane/talvo to existing slot=slot-1"));

  // The same number in another repository is another request.
  comment(7, "/claude", "other/repo");
  // Issue 7 of another repository lands on slot-2. An empty instruction becomes the placeholder
  // intent, and a slot without a token is acknowledged with the default token.
  ASSERT_EQ(slots[1]->messagesOf("dispatch").size(), 1u);
  EXPECT_EQ(slots[1]->messagesOf("dispatch")[0]["intent"], "(no specific instructions)");
  EXPECT_EQ(forge.comments().at(2).authorization, "token default-token");
}

// Slots are tried in order. slot-1 reports a different identity and slot-2 answers its wakeup with
// 500, so slot-3 takes the request. Both failed slots stay free, and slot-1 receives no message.
TEST_F(Routing, SkipsSlotsThatFailTheirProbeOrPost) {
  build({{"slot-1", "talvo-slot-7"}, {"slot-2"}, {"slot-3"}});
  slots[1]->setWakeupAnswer(500, "busy elsewhere");
  serve();
  comment(3, "/claude go");
  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_EQ(slot("slot-2").Status, "free");
  EXPECT_EQ(slot("slot-3").Status, "busy");
  EXPECT_TRUE(slots[0]->messages().empty());
  EXPECT_TRUE(logs.contains("dispatcher: slot slot-1 identity check failed: identity mismatch: expected \"slot-1\", "
                            "got \"talvo-slot-7\""));
  EXPECT_TRUE(logs.contains("dispatcher: slot slot-2 unreachable: slot returned HTTP 500: busy elsewhere"));
}

// Issue 1 fills the only slot, so 7 and 8 are queued. The second command for 7 replaces its intent
// and comment in place, keeping 7 ahead of 8. The forge gets four comments: the acknowledgement,
// two queue notices and the update notice.
TEST_F(Routing, QueuesWhenAllSlotsAreBusyAndUpdatesAQueuedRequestInPlace) {
  build({{"slot-1"}});
  serve();
  comment(1, "/claude first");
  comment(7, "/claude one");
  comment(8, "/claude other");
  comment(7, "/claude two");
  auto queue = json::parse(get("/queue").body);
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->size(), 2u);
  EXPECT_EQ((*queue)[0]["evt"]["issue"], 7);
  EXPECT_EQ((*queue)[0]["intent"], "two");
  EXPECT_EQ((*queue)[0]["evt"]["comment"], "/claude two");
  EXPECT_EQ((*queue)[1]["evt"]["issue"], 8);
  auto comments = forge.comments();
  ASSERT_EQ(comments.size(), 4u);
  EXPECT_EQ(comments[1].body,
            "All slots are currently busy \u2014 your request has been queued and will be picked up when one becomes "
            "available.");
  // Queue notices have no slot yet, so they use the default token.
  EXPECT_EQ(comments[1].authorization, "token default-token");
  EXPECT_EQ(comments[3].body, "Your request is already queued \u2014 updated the intent to: two");
  EXPECT_TRUE(logs.contains("dispatcher: queued issue=8 repo=corvane/talvo (queue len=2)"));
  EXPECT_TRUE(logs.contains("dispatcher: updated queued intent for issue=7 repo=corvane/talvo"));
}

// Issue 12 equals the PR that slot-3 recorded, so it goes to slot-3 although slot-1 is free. The
// mark is cleared once the slot takes the request.
TEST_F(Routing, PullRequestOwnerGetsItsPullRequestAndLosesTheMark) {
  build({{"slot-1"}, {"slot-2"}, {"slot-3"}});
  serve();
  ASSERT_EQ(post("/slot/opened-pr", R"({"slot":"slot-3","pr":12})").status, 200);
  comment(12, "/claude address review");
  EXPECT_TRUE(slots[0]->messages().empty());
  EXPECT_EQ(slots[2]->messagesOf("dispatch").size(), 1u);
  EXPECT_EQ(slot("slot-3").Status, "busy");
  EXPECT_EQ(slot("slot-3").OpenedPR, 0);
  EXPECT_EQ(forge.comments().at(0).body, "Picked up by **slot-3** \u2014 I'll get started on: address review");
  EXPECT_TRUE(logs.contains("dispatcher: routed PR follow-up for issue=12 repo=corvane/talvo to PR-owner slot=slot-3"));

  // An owner that fails its probe ends the request: no other slot, no queue, no comment.
  ASSERT_EQ(post("/slot/opened-pr", R"({"slot":"slot-2","pr":13})").status, 200);
  // slot-2 owns PR 13 but now reports another identity.
  slots[1]->setIdentity("someone-else");
  comment(13, "/claude again");
  EXPECT_TRUE(slots[0]->messages().empty());
  EXPECT_TRUE(d->queueSnapshot().empty());
  EXPECT_EQ(forge.comments().size(), 1u);
  EXPECT_TRUE(logs.contains("dispatcher: PR-owner slot slot-2 identity check failed: "));
}

// Issue 4 occupies the only slot, issue 5 waits, and slot-1 also records PR 40 before the stop.
TEST_F(Routing, StopsFreeTheSlotAndStartADrain) {
  build({{"slot-1"}});
  serve();
  comment(4, "/claude work");
  comment(5, "/claude waiting");
  ASSERT_EQ(d->queueSnapshot().size(), 1u);
  ASSERT_EQ(post("/slot/opened-pr", R"({"slot":"slot-1","pr":40})").status, 200);
  comment(4, "please /claude Stop");
  auto stops = slots[0]->messagesOf("stop");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(json::dump(stops[0]), R"({"event":"stop","issue":4,"repo":"corvane/talvo"})");
  EXPECT_TRUE(logs.contains("dispatcher: slot slot-1 marked free after stop"));
  // The drain runs in the background, so it is awaited before the slot is checked.
  d->waitForBackground();
  // The drain handed the queued request to the freed slot.
  EXPECT_EQ(slot("slot-1").AssignedIssue, 5);
  // After the stop and the drain, the PR 40 mark is gone.
  EXPECT_EQ(slot("slot-1").OpenedPR, 0);
  EXPECT_TRUE(d->queueSnapshot().empty());
  EXPECT_TRUE(logs.contains("dispatcher: queue drain: assigned issue=5 repo=corvane/talvo to slot=slot-1"));
  // Expects four comments: the acknowledgement of 4, the queue notice of 5, the stop notice and
  // the drain's acknowledgement. The last two may arrive in either order.
  ASSERT_TRUE(forge.waitForComments(4));
  // The drain's acknowledgement races the stop's; both are posted.
  std::vector<std::string> bodies;
  for (const auto& c : forge.comments()) bodies.push_back(c.body);
  EXPECT_THAT(bodies, ::testing::Contains("Stopping work on this issue."));
  EXPECT_THAT(bodies, ::testing::Contains("Picked up by **slot-1** \u2014 I'll get started on: waiting"));

  // A stop with no busy slot for the issue is still answered with the stop notice.
  comment(99, "/claude cancel");
  EXPECT_TRUE(logs.contains("dispatcher: no busy slot found for stop: repo=corvane/talvo issue=99"));
  EXPECT_EQ(forge.comments().back().body, "Stopping work on this issue.");

  // A closed pull request stops only the slot assigned to that very number.
  post("/wakeup", R"({"event":"pull_request_closed","repo":"corvane/talvo","issue":5,"status":"merged"})");
  // The drain assigned issue 5, so closing PR 5 frees the slot.
  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_TRUE(logs.contains("dispatcher: PR#5 merged in repo=corvane/talvo \u2014 stopping any assigned slot"));
}

// With a bot token configured, the dispatch carries that token to the slot. A matrix_message needs
// no command prefix: its trimmed text is the intent, the repo is empty, and no forge comment is
// posted.
TEST_F(Routing, MatrixRequestsRouteWithoutForgeComments) {
  build({{"slot-1"}}, "", "bot");
  serve();
  auto matrix = [&](const std::string& text) {
    return post("/wakeup", fmt::format(R"({{"event":"matrix_message","repo":"","user":"@u:x","comment":"{}",)"
                                       R"("matrix_room_id":"!r:x","matrix_source":true}})",
                                       text));
  };
  matrix("  first  ");
  matrix("second");  // a follow-up to the busy Matrix slot
  auto dispatches = slots[0]->messagesOf("dispatch");
  ASSERT_EQ(dispatches.size(), 2u);
  EXPECT_EQ(dispatches[0]["intent"], "first");
  EXPECT_EQ(dispatches[0]["matrix_bot_token"], "bot");
  EXPECT_TRUE(logs.contains("dispatcher: matrix_message room=!r:x user=@u:x intent=\"first\""));
  // Frees the slot and waits for the background drain before the forge command takes the slot.
  post("/slot/free", R"({"slot":"slot-1"})");
  d->waitForBackground();
  comment(1, "/claude occupy");
  matrix("third");
  matrix("fourth");
  // The fourth message replaces the queued third rather than adding a second entry.
  auto queue = d->queueSnapshot();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].Intent, "fourth");
  EXPECT_EQ(forge.comments().size(), 1u);  // only the forge request was acknowledged
}

// A body over 70000 bytes is refused with the same message as malformed JSON, and so are a string
// issue number, a top-level array and trailing data. A literal null, by contrast, is accepted as
// an event with an empty type and only logged. A comment without the command sends nothing to the
// slot.
TEST_F(Routing, WakeupRefusesBadRequestsAndLogsOtherEvents) {
  build({{"slot-1"}});
  serve();
  EXPECT_EQ(get("/wakeup").status, 405);
  EXPECT_EQ(get("/wakeup").body, "method not allowed\n");
  std::string big = R"({"event":"issue_comment","comment":")" + std::string(70000, 'x') + "\"}";
  auto tooBig = post("/wakeup", big);
  EXPECT_EQ(tooBig.status, 400);
  EXPECT_EQ(tooBig.body, "invalid JSON\n");
  for (const char* bad : {"{", R"({"issue":"7"})", R"([1])", R"({"event":"x"} trailing)"}) {
    EXPECT_EQ(post("/wakeup", bad).status, 400) << bad;
  }
  // action_run events are only logged.
  EXPECT_EQ(post("/wakeup", R"({"event":"action_run","repo":"o/r","branch":"main","status":"success"})").status, 200);
  EXPECT_TRUE(logs.contains("dispatcher: action_run event repo=o/r branch=main status=success (no action)"));
  EXPECT_EQ(post("/wakeup", "null").status, 200);
  EXPECT_TRUE(logs.contains("dispatcher: ignoring event type \"\""));
  EXPECT_EQ(comment(2, "no command").status, 200);
  EXPECT_TRUE(slots[0]->messages().empty());
}

// Issue 1 holds the slot while 2 and 3 wait. The listener is told it is free but answers with
// another identity, so the drain's probe fails and issue 2 goes back to the front, ahead of 3.
TEST_F(Routing, FailedDrainPutsTheRequestBackAtTheFront) {
  build({{"slot-1"}});
  serve();
  comment(1, "/claude a");
  comment(2, "/claude b");
  comment(3, "/claude c");
  slots[0]->markFree();
  slots[0]->setIdentity("impostor");
  ASSERT_EQ(post("/slot/free", R"({"slot":"slot-1"})").status, 200);
  d->waitForBackground();
  auto queue = d->queueSnapshot();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0].Evt.Issue, 2);
  EXPECT_EQ(queue[1].Evt.Issue, 3);
  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_TRUE(logs.contains("dispatcher: queue drain: slot slot-1 identity check failed: "));
  // The slot is not held back after the failed drain.
  slots[0]->setIdentity("slot-1");
  // A new command takes the free slot directly even though 2 and 3 are still queued.
  comment(4, "/claude d");
  EXPECT_EQ(slot("slot-1").AssignedIssue, 4);
}

}  // namespace
}  // namespace talvo::testing
