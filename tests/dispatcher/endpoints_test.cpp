// The dispatcher's endpoints besides /wakeup, and the forge commenter.

#include "common/files.hpp"
#include "fixture.hpp"

namespace talvo::testing {
namespace {

// Each case sends the body "{}" (httpCall drops it for GET), so a 405 comes from the method check
// alone. Wrong methods on a known path get 405, and unknown paths, including "/slots/" with its
// trailing slash, get 404. /healthz answers GET and DELETE alike with 200 and an empty body.
class Endpoints : public DispatcherFixture {};

TEST_F(Endpoints, RoutesAnswerOnlyTheirExactPathsAndMethods) {
  build({{"slot-1"}});
  serve();
  struct Case {
    std::string method, path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", "/slot/free", 405, "method not allowed\n"},
      {"GET", "/slot/opened-pr", 405, "method not allowed\n"},
      {"POST", "/slots", 405, "method not allowed\n"},
      {"POST", "/queue", 405, "method not allowed\n"},
      {"GET", "/broadcast", 405, "method not allowed\n"},
      {"GET", "/healthz", 200, ""},
      {"DELETE", "/healthz", 200, ""},
      {"GET", "/slots/", 404, "404 page not found\n"},
      {"GET", "/", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto r = httpCall(c.method, url(c.path), "{}");
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
  }
}

// slot-b is configured first and carries a token, yet the view lists slot-a first and never shows
// the token.
TEST_F(Endpoints, SlotsViewShowsRecordsInOrderWithoutTokens) {
  build({{"slot-b", "", "secret"}, {"slot-a"}});
  serve();
  auto fresh = get("/slots");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(*fresh.header("content-type"), "application/json");
  // Slots appear sorted by name, so slot-a, built from slots[1], fills the first URL placeholder.
  // Doubled braces are fmt escapes for literal braces. An unassigned slot reports the zero time as
  // year one in UTC.
  EXPECT_EQ(fresh.body, fmt::format(R"({{"queue_length":0,"slots":{{"slot-a":{{"Config":{{"Name":"slot-a","URL":"{}"}},)"
                                    R"("status":"free","assigned_at":"0001-01-01T00:00:00Z"}},"slot-b":{{"Config":)"
                                    R"({{"Name":"slot-b","URL":"{}"}},"status":"free","assigned_at":)"
                                    R"("0001-01-01T00:00:00Z"}}}}}})"
                                    "\n",
                                    slots[1]->url(), slots[0]->url()));
  // The token must not appear anywhere in the body, not only under Config.
  EXPECT_EQ(fresh.body.find("secret"), std::string::npos);
  EXPECT_EQ(get("/queue").body, "[]\n");

  // A PR can be recorded before any assignment. Issue 9 below is not PR 180, so slot-a keeps the
  // mark while it becomes busy.
  ASSERT_EQ(post("/slot/opened-pr", R"({"slot":"slot-a","pr":180})").status, 200);
  comment(9, "/claude go");  // goes to slot-a, the first free slot
  auto busy = json::parse(get("/slots").body);
  ASSERT_TRUE(busy);
  const auto& a = (*busy)["slots"]["slot-a"];
  EXPECT_EQ(a["status"], "busy");
  EXPECT_EQ(a["assigned_issue"], 9);
  EXPECT_EQ(a["assigned_repo"], "corvane/talvo");
  EXPECT_EQ(a["opened_pr"], 180);
}

// A missing, empty, non-string or unparsable slot all give the same 400, and an unknown name gives
// 404. pr must be a positive whole number, so 0, -3 and 1.5 are each refused.
TEST_F(Endpoints, SlotFreeAndOpenedPRValidateAndSave) {
  TempDir dir;
  build({{"slot-1"}, {"slot-2"}}, dir.file("state.json"));
  serve();
  struct Case {
    std::string path, body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"/slot/free", R"({"slot":""})", 400, "slot is required\n"},
      {"/slot/free", "not json", 400, "slot is required\n"},
      {"/slot/free", R"({"slot":5})", 400, "slot is required\n"},
      {"/slot/free", R"({"slot":"nope"})", 404, "unknown slot\n"},
      {"/slot/opened-pr", R"({"slot":"slot-1","pr":0})", 400, "slot and pr are required\n"},
      {"/slot/opened-pr", R"({"slot":"slot-1","pr":-3})", 400, "slot and pr are required\n"},
      {"/slot/opened-pr", R"({"slot":"slot-1","pr":1.5})", 400, "slot and pr are required\n"},
      {"/slot/opened-pr", R"({"pr":3})", 400, "slot and pr are required\n"},
      {"/slot/opened-pr", R"({"slot":"nope","pr":3})", 404, "unknown slot\n"},
  };
  for (const auto& c : cases) {
    auto r = post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(r.body, c.answer) << c.path << " " << c.body;
  }

  // Makes slot-1 busy on issue 3 so that the free below has an assignment to clear.
  comment(3, "/claude go");
  ASSERT_EQ(post("/slot/opened-pr", R"({"slot":"slot-1","pr":180})").status, 200);
  EXPECT_TRUE(logs.contains("dispatcher: slot slot-1 recorded opened PR #180"));
  auto freed = post("/slot/free", R"({"slot":"slot-1"})");
  EXPECT_EQ(freed.status, 200);
  EXPECT_EQ(freed.body, "");
  // Freeing resets the status and the assignment time but leaves the PR mark in place.
  EXPECT_EQ(slot("slot-1").Status, "free");
  EXPECT_TRUE(slot("slot-1").AssignedAt.zero);
  EXPECT_EQ(slot("slot-1").OpenedPR, 180);  // still the owner of its pull request
  EXPECT_TRUE(logs.contains("dispatcher: slot slot-1 marked free"));
  // readIfExists yields a result holding an optional, so both layers must be present before the
  // text is searched. The saved state is pretty-printed with a space after each colon and, once
  // freed, no longer mentions busy.
  auto saved = files::readIfExists(dir.file("state.json"));
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_NE((*saved)->find("\"opened_pr\": 180"), std::string::npos);
  EXPECT_EQ((*saved)->find("\"busy\""), std::string::npos);
  // Freeing a free slot is accepted too.
  EXPECT_EQ(post("/slot/free", R"({"slot":"slot-2"})").status, 200);
}

// slot-1 is made busy by a forge command and slot-3's listener is stopped. The broadcast therefore
// reaches both live slots, free or busy, and counts one failure.
TEST_F(Endpoints, BroadcastFansOutToEverySlotWithoutProbes) {
  build({{"slot-1"}, {"slot-2"}, {"slot-3"}});
  serve();
  comment(1, "/claude busy");
  slots[2]->stop();
  // Broadcast must not run identity probes, so slot-2's probe count is taken before the call and
  // compared after it.
  const std::size_t probes = slots[1]->probes();
  auto r = post("/broadcast", R"({"message":"restart please","n":1})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"failed\":1,\"sent\":2}\n");
  EXPECT_EQ(*r.header("content-type"), "application/json");
  for (int k : {0, 1}) {
    auto messages = slots[k]->messages();
    ASSERT_FALSE(messages.empty());
    // The request's fields are passed through with event set to broadcast, and the keys come out
    // sorted.
    EXPECT_EQ(messages.back().body, R"({"event":"broadcast","message":"restart please","n":1})");
  }
  EXPECT_EQ(slots[1]->probes(), probes);
  EXPECT_TRUE(logs.contains("dispatcher: broadcast to slot slot-3 failed: "));
  EXPECT_TRUE(logs.contains("dispatcher: broadcast sent=2 failed=1"));

  // An event field already present in the body is kept rather than overwritten.
  post("/broadcast", R"({"z":true,"event":"custom"})");
  EXPECT_EQ(slots[0]->messages().back().body, R"({"event":"custom","z":true})");

  // A top-level null, an array and a string are refused in the same way as truncated JSON, two
  // concatenated values and an object over 70000 bytes. Only the first 20 characters go into a
  // failure message.
  for (const std::string& bad : std::vector<std::string>{"null", "[]", "\"x\"", "{", "{} {}", "{\"a\":\"" + std::string(70000, 'y') + "\"}"}) {
    auto refused = post("/broadcast", bad);
    EXPECT_EQ(refused.status, 400) << bad.substr(0, 20);
    EXPECT_EQ(refused.body, "invalid JSON\n");
  }
}

// Calls the handler directly with a non-loopback remote address, so no server is needed. The
// refusal comes before any slot is contacted.
TEST_F(Endpoints, BroadcastAnswersOnlyLoopbackPeers) {
  build({{"slot-1"}});
  http::ServerRequest request;
  request.method = "POST";
  request.body = R"({"message":"x"})";
  request.remoteAddr = "192.0.2.10";
  http::ServerResponse response;
  d->HandleBroadcast(request, response);
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.body, "forbidden\n");
  EXPECT_TRUE(slots[0]->messages().empty());
}

// The commenter posts to the issue-comments path built from the repo and the number. The text goes
// out as a JSON body with the em dash left unescaped and the quotes escaped. It authenticates with
// a token-scheme header and sends no Accept header.
TEST(HTTPCommenter, PostsTheCommentAndReportsRefusals) {
  FakeForgeComments forge;
  dispatcher::HTTPCommenter commenter(forge.url(), "t0k", std::make_shared<const http::Client>(std::chrono::seconds(10)));
  ASSERT_TRUE(commenter.PostComment("corvane/talvo", 42, "hello \u2014 \"world\""));
  auto comments = forge.comments();
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0].path, "/api/v1/repos/corvane/talvo/issues/42/comments");
  EXPECT_EQ(comments[0].rawBody, R"({"body":"hello — \"world\""})");
  EXPECT_EQ(comments[0].authorization, "token t0k");
  EXPECT_EQ(comments[0].contentType, "application/json");
  EXPECT_FALSE(comments[0].hasAccept);

  // On a refusal, the error message quotes the status and the body, with surrounding whitespace
  // and newlines trimmed.
  forge.setAnswer(403, "\n  {\"message\":\"token has no rights\"}  \n");
  auto refused = commenter.PostComment("corvane/talvo", 42, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), R"(Forgejo returned HTTP 403: {"message":"token has no rights"})");
}

}  // namespace
}  // namespace talvo::testing
