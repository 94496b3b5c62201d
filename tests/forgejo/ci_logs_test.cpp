/*
 * Runs the talvo `ci logs` command against a fake forge HTTP server, with a fake kubectl as the
 * only program on PATH. Each test checks stdout, stderr, the exit code, the recorded requests and
 * the kubectl calls. Helpers build runs and tasks in the forge's list shapes, and `taskPages`
 * answers each task request by its page number. The cases cover four areas: listing runs for a
 * branch or pull request, listing a run's tasks with paging and stop rules, fetching logs through
 * `kubectl exec ... cat` of `.log.zst` files, and the errors of each step.
 */
#include "fake_kubectl.hpp"
#include "forge_cli.hpp"

#include "common/json.hpp"

#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// API paths as registered on the fake forge, relative to the API root.
const std::string kRuns = "repos/corvane/talvo/actions/runs";
const std::string kTasks = "repos/corvane/talvo/actions/tasks";

// Status success and event push unless the test overrides them. `created` and `updated` are set
// only when given.
json::Value run(std::int64_t id, std::int64_t index, const std::string& ref, const std::string& created = "",
                const std::string& updated = "") {
  json::Value value = {{"id", id}, {"index_in_repo", index}, {"prettyref", ref}, {"title", "run " + std::to_string(id)},
                       {"status", "success"}, {"event", "push"}, {"html_url", "https://forge/runs/" + std::to_string(id)}};
  if (!created.empty()) value["created"] = created;
  if (!updated.empty()) value["updated"] = updated;
  return value;
}

// Runs are wrapped with `total_count` and a `workflow_runs` array.
std::string runList(const std::vector<json::Value>& runs) {
  return json::dump(json::Value{{"total_count", runs.size()}, {"workflow_runs", runs}});
}

// Tasks are listed under the same `workflow_runs` key. `run_number` ties a task to a run index.
json::Value task(std::int64_t id, std::int64_t runNumber, const std::string& name = "build",
                 const std::string& status = "success") {
  return {{"id", id}, {"name", name}, {"run_number", runNumber}, {"head_branch", "main"}, {"status", status},
          {"display_title", "t"}};
}

std::string taskList(const std::vector<json::Value>& tasks) { return json::dump(json::Value{{"workflow_runs", tasks}}); }

// Page N of the task list, computed per request.
FakeForge::Responder taskPages(std::function<std::vector<json::Value>(int page)> page) {
  return [page](const RecordedRequest& request) {
    const auto at = request.query.find("page=");
    // `stoi` stops at the next `&`, so `limit=50&page=2` gives 2. A query without `page=` counts
    // as page 0.
    const int number = at == std::string::npos ? 0 : std::stoi(request.query.substr(at + 5));
    return jsonAnswer(taskList(page(number)));
  };
}

// PATH is replaced with the fake kubectl's directory, not extended by it.
struct CiCli : ForgeCli {
  FakeKubectl kubectl;
  RunOptions options() const {
    RunOptions options = ForgeCli::options();
    options.env["PATH"] = kubectl.path();
    return options;
  }
  RunResult run(std::vector<std::string> args) const { return ForgeCli::run(std::move(args), options()); }
};

TEST(CiLogs, ListsTheRunsOfMainWithDurationsAndShortenedColumns) {
  CiCli cli;
  // Column widths: REF is 14 characters, so `feature/abcdef` fits and `feature/abcdefg` becomes 13
  // characters plus an ellipsis. TITLE keeps 40 characters and cuts 41 to 39 plus an ellipsis.
  // `pull_request` is wider than EVENT and pushes the title right.
  json::Value pr = run(4, 104, "#7", "2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z");
  pr["event"] = "pull_request";
  pr["title"] = "Title";
  json::Value shortened = run(3, 103, "feature/abcdefg", "2024-05-01T10:00:00Z", "2024-05-01T10:01:01Z");
  shortened["title"] = std::string(41, 'y');
  shortened["status"] = "running";
  json::Value whole = run(2, 102, "feature/abcdef", "2024-05-01T10:00:00Z", "2024-05-01T10:00:59.5Z");
  whole["title"] = std::string(40, 'x');
  whole["status"] = "failure";
  // `día` is padded by characters, not bytes: 3 characters plus 12 spaces. Created and updated are
  // the same instant, so the duration is `-`.
  json::Value wide = run(5, 105, "d\u00eda", "2024-05-01T10:00:00+02:00", "2024-05-01T08:00:00Z");
  wide["title"] = "\u00dcn\u00efcode title";
  wide["status"] = "waiting";
  wide["event"] = "schedule";
  // 0.4 s rounds to `0s`, and 59.5 s for run 102 rounds up to `1m00s`.
  json::Value first = run(1, 101, "main", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00.4Z");
  first["title"] = "Short";
  // With no flags the branch is `main`, sent URL-encoded as `refs/heads/main` with limit 20.
  cli.forge.on("GET", kRuns, "ref=refs%2Fheads%2Fmain&limit=20", jsonAnswer(runList({first, whole, shortened, pr, wide})));

  const auto result = cli.run({"ci", "logs"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out,
            "INDEX  STATUS       DURATION  REF            EVENT      TITLE\n" + std::string(100, '-') + "\n" +
                "101    success      0s        main           push       Short\n"
                "102    failure      1m00s     feature/abcdef push       xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n"
                "103    running      1m01s     feature/abcde\u2026 push       yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy\u2026\n"
                "104    success      1h00m00s  #7             pull_request Title\n"
                "105    waiting      -         d\u00eda            schedule   \u00dcn\u00efcode title\n"
                "\nUse --run <INDEX> to list tasks, or --run <INDEX> --logs to print logs.\n");
  const auto requests = cli.forge.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Headers come from the token in the test options.
  EXPECT_EQ(requests[0].header("Authorization"), "token test-token");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST(CiLogs, IgnoredFlagsStillListRuns) {
  CiCli cli;
  // The space in `feat/a b` is encoded as `+` and the slash as `%2F`.
  cli.forge.on("GET", kRuns, "ref=refs%2Fheads%2Ffeat%2Fa+b&limit=20", jsonAnswer(runList({})));
  // --task without --logs, --logs without --task or --run, and --pr 0 or below change nothing.
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"--task", "5"}, {"--logs"}, {"--pr", "-2"}, {"--pr", "0"}}) {
    std::vector<std::string> args{"ci", "logs", "--branch", "feat/a b"};
    args.insert(args.end(), flags.begin(), flags.end());
    const auto result = cli.run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "no runs found\n");
  }
  // Each of the four runs made only the runs request: no pull request, task or kubectl call.
  EXPECT_EQ(cli.forge.requestsTo("GET", kRuns).size(), 4u);
  EXPECT_EQ(cli.forge.requests().size(), 4u);
  EXPECT_TRUE(cli.kubectl.calls().empty());
}

TEST(CiLogs, PullRequestRunsMergeBranchAndPullRequestRunsOnce) {
  CiCli cli;
  cli.forge.on("GET", "repos/corvane/talvo/pulls/7", jsonAnswer(R"({"number": 7, "head": {"ref": "feat/x", "sha": "abc"}})"));
  // PR 7 resolves to head branch `feat/x`. Branch runs are merged with runs among the latest 50
  // whose ref is exactly `#7`. Run 51 is in both lists but printed once, and `#70` and `main` are
  // left out.
  cli.forge.on("GET", kRuns, "ref=refs%2Fheads%2Ffeat%2Fx&limit=20", jsonAnswer(runList({run(10, 50, "feat/x"), run(11, 51, "#7")})));
  cli.forge.on("GET", kRuns, "limit=50",
               jsonAnswer(runList({run(14, 54, "main"), run(12, 52, "#7"), run(11, 51, "#7"), run(13, 53, "#70"),
                                   run(15, 55, "#7")})));

  const auto result = cli.run({"ci", "logs", "--pr", "7"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::StartsWith("PR #7 \u2192 branch: feat/x\n\nINDEX "));
  std::vector<std::string> indexes;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    // Keeps the first two characters of each row that starts with a digit, which is the run index.
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) indexes.push_back(line.substr(0, 2));
  }
  EXPECT_THAT(indexes, ElementsAre("50", "51", "52", "55"));
}

TEST(CiLogs, ExplicitBranchSkipsThePullRequestLookup) {
  CiCli cli;
  // With `--branch`, the pull request is not fetched, but its number still drives the unfiltered
  // query and the header.
  cli.forge.on("GET", kRuns, "ref=refs%2Fheads%2Fx&limit=20", jsonAnswer(runList({})));
  cli.forge.on("GET", kRuns, "limit=50", jsonAnswer(runList({})));

  const auto result = cli.run({"ci", "logs", "--pr", "7", "--branch", "x"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "PR #7 \u2192 branch: x\n\nno runs found\n");
  EXPECT_TRUE(cli.forge.requestsTo("GET", "repos/corvane/talvo/pulls/7").empty());
}

TEST(CiLogs, PullRequestLookupFailsEvenWithARun) {
  CiCli cli;
  cli.forge.on("GET", "repos/corvane/talvo/pulls/7", jsonAnswer("{\"message\":\"nope\"}\n", 500));

  // `--run 12` would list tasks, but the pull request lookup comes first and its failure stops the
  // command.
  const auto result = cli.run({"ci", "logs", "--pr", "7", "--run", "12"});

  EXPECT_EQ(result.exitCode, 1);
  // The body is quoted as received, trailing newline included.
  EXPECT_THAT(result.err, HasSubstr("Error: fetching PR: HTTP 500: {\"message\":\"nope\"}\n\n"));
  EXPECT_TRUE(cli.forge.requestsTo("GET", kTasks).empty());
}

TEST(CiLogs, ListingErrorsAreWrapped) {
  struct Case {
    std::vector<std::string> args;
    std::string apiPath;
    CannedResponse answer;
    std::string message;
  };
  // The cases cover a string id, `workflow_runs` as an object, a time that does not parse,
  // non-JSON text, a fractional `run_number`, and `head` as a string. Where the decoder's wording
  // varies, only the prefix is checked.
  const std::vector<Case> cases = {
      {{"ci", "logs"}, kRuns, jsonAnswer("bad gateway", 502), "fetching runs: HTTP 502: bad gateway"},
      {{"ci", "logs"}, kRuns, jsonAnswer(R"({"workflow_runs": [{"id": "1"}]})"), "fetching runs: cannot read"},
      {{"ci", "logs"}, kRuns, jsonAnswer(R"({"workflow_runs": {"id": 1}})"), "fetching runs: cannot read"},
      {{"ci", "logs"}, kRuns, jsonAnswer(R"({"workflow_runs": [{"created": "soon"}]})"), "fetching runs: "},
      {{"ci", "logs"}, kRuns, jsonAnswer("<html>"), "fetching runs: "},
      {{"ci", "logs", "--run", "3"}, kTasks, jsonAnswer(R"({"workflow_runs": [{"run_number": 3.5}]})"),
       "fetching tasks: cannot read"},
      {{"ci", "logs", "--run", "3"}, kTasks, jsonAnswer("denied", 403), "fetching tasks: HTTP 403: denied"},
      {{"ci", "logs", "--pr", "2"}, "repos/corvane/talvo/pulls/2", jsonAnswer(R"({"head": "main"})"),
       "fetching PR: cannot read"},
  };
  for (const auto& c : cases) {
    CiCli cli;
    cli.forge.on("GET", c.apiPath, c.answer);
    const auto result = cli.run(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_THAT(result.err, HasSubstr("Error: " + c.message)) << c.message << "\n" << result.err;
  }
}

TEST(CiLogs, RunTasksWithHeaderAndPaging) {
  CiCli cli;
  // Page 1 is full: 50 tasks alternating between runs 863 and 862. Page 2 is short, so paging
  // stops after it. Only run 862 is printed: the odd jobs and `lint`, not task 1300 of run 861.
  cli.forge.on("GET", kTasks, taskPages([](int page) {
                 std::vector<json::Value> tasks;
                 if (page == 1) {
                   for (int i = 0; i < 50; ++i) tasks.push_back(task(2000 - i, i % 2 == 0 ? 863 : 862, "job" + std::to_string(i)));
                 } else if (page == 2) {
                   tasks = {task(1326, 862, "lint", "failure"), task(1300, 861)};
                 }
                 return tasks;
               }));
  json::Value header = run(77, 862, "#7");
  header["status"] = "failure";
  header["title"] = "Fix the build";
  // The header line comes from this single-run lookup: status, ref in brackets, then title.
  cli.forge.on("GET", kRuns, "run_number=862&limit=1", jsonAnswer(runList({header})));

  const auto result = cli.run({"ci", "logs", "--run", "862"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::StartsWith("Run 862: failure [#7] Fix the build\n\n"
                                                "TASK_ID  STATUS       NAME\n" + std::string(60, '-') + "\n"
                                                "1999     success      job1\n"));
  EXPECT_THAT(result.out, ::testing::EndsWith("1951     success      job49\n"
                                              "1326     failure      lint\n"
                                              "\nUse --run 862 --logs to print all logs, or --task <TASK_ID> --logs for one task.\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("job0\n")));
  const auto pages = cli.forge.requestsTo("GET", kTasks);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].query, "limit=50&page=1");
  EXPECT_EQ(pages[1].query, "limit=50&page=2");
}

TEST(CiLogs, TaskSearchStopRules) {
  struct Case {
    std::string name;
    std::function<std::vector<json::Value>(int)> page;
    std::size_t pagesRead;
  };
  auto full = [](std::int64_t runNumber) { return std::vector<json::Value>(50, task(1, runNumber)); };
  // None of these pages holds run 862, so the result is always "no tasks found". The cases are: an
  // empty page stops; 900 is always newer, so the 10-page cap ends the search; 862 − 761 = 101
  // stops at once; 862 − 762 = 100 goes on until page 3 holds run 1; a short page stops.
  const std::vector<Case> cases = {
      {"empty first page", [](int) { return std::vector<json::Value>{}; }, 1},
      {"full pages of newer runs stop at page 10", [&](int) { return full(900); }, 10},
      {"a page ending more than 100 runs below", [&](int) { return full(761); }, 1},
      {"a page ending exactly 100 runs below goes on", [&](int page) { return page < 3 ? full(762) : full(1); }, 3},
      {"a short page", [](int) { return std::vector<json::Value>{task(1, 900)}; }, 1},
  };
  for (const auto& c : cases) {
    CiCli cli;
    cli.forge.on("GET", kTasks, taskPages(c.page));
    const auto result = cli.run({"ci", "logs", "--run", "862"});
    EXPECT_EQ(result.exitCode, 0) << c.name << result.err;
    EXPECT_EQ(result.out, "no tasks found for run 862\n") << c.name;
    EXPECT_EQ(cli.forge.requestsTo("GET", kTasks).size(), c.pagesRead) << c.name;
  }
}

TEST(CiLogs, TaskListWithoutHeaderWhenTheRunLookupFails) {
  // Whether the run lookup fails with 500 or finds nothing, the task table is printed without a
  // header and the exit code stays 0.
  for (const auto& answer : {jsonAnswer("oops", 500), jsonAnswer(runList({}))}) {
    CiCli cli;
    cli.forge.on("GET", kTasks, jsonAnswer(taskList({task(9, 5)})));
    cli.forge.on("GET", kRuns, answer);
    const auto result = cli.run({"ci", "logs", "--run", "5"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::StartsWith("TASK_ID  STATUS       NAME\n"));
    EXPECT_EQ(cli.forge.requestsTo("GET", kRuns).size(), 1u);
  }
}

std::vector<std::string> catCall(const std::string& path) {
  // The kubectl arguments with the default namespace, deployment and container.
  return {"exec", "-n", "dev", "deployment/forgejo", "-c", "forgejo", "--", "cat", path};
}

TEST(CiLogs, RunLogsGoOnAfterATaskFails) {
  CiCli cli;
  // The directory is the task id mod 256 in two hex digits: 1326 = 5·256 + 46 gives `2e`, 5 gives
  // `05`, 256 gives `00`. Tasks run in list order, and task 4000 of run 863 is skipped.
  cli.forge.on("GET", kTasks,
               jsonAnswer(taskList({task(1326, 862, "build"), task(5, 862, "lint", "failure"), task(4000, 863),
                                    task(256, 862, "test", "success")})));
  cli.kubectl.addLog(1326, "build log\nline two");
  cli.kubectl.addLog(256, "test log\n");

  const auto result = cli.run({"ci", "logs", "--run", "862", "--logs"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The failed task 5 keeps its header but has no log, the later tasks still print, and the exit
  // code stays 0.
  EXPECT_EQ(result.out,
            "=== Task 1326: build [success] ===\nbuild log\nline two\n"
            "=== Task 5: lint [failure] ===\n"
            "=== Task 256: test [success] ===\ntest log\n\n");
  // kubectl's own complaint passes through, then the per-task line.
  EXPECT_THAT(result.err, HasSubstr("cat: /data/gitea/actions_log/corvane/talvo/05/5.log.zst: No such file or directory\n"
                                    "  error fetching logs: kubectl exec cat "
                                    "/data/gitea/actions_log/corvane/talvo/05/5.log.zst: exit status 1\n"));
  EXPECT_THAT(cli.kubectl.calls(), ElementsAre(catCall("/data/gitea/actions_log/corvane/talvo/2e/1326.log.zst"),
                                               catCall("/data/gitea/actions_log/corvane/talvo/05/5.log.zst"),
                                               catCall("/data/gitea/actions_log/corvane/talvo/00/256.log.zst")));
  // Printing logs for a run makes no runs request, so there is no header.
  EXPECT_TRUE(cli.forge.requestsTo("GET", kRuns).empty());
}

// A task together with --logs is printed straight from the log store, even with --run.
TEST(CiLogs, TaskWithLogsTakesTheDirectPathEvenWithARun) {
  CiCli cli;
  cli.forge.on("GET", kTasks, jsonAnswer(taskList({task(1326, 862)})));
  cli.kubectl.addLog(99, "log of 99\n");
  // The log path comes from `99` (0x63). No forge request is made, not even the task list for
  // `--run`.
  const auto result = cli.run({"ci", "logs", "--run", "862", "--task", "99", "--logs"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "log of 99\n");
  EXPECT_TRUE(cli.forge.requests().empty());
  EXPECT_THAT(cli.kubectl.calls(), ElementsAre(catCall("/data/gitea/actions_log/corvane/talvo/63/99.log.zst")));
}

TEST(CiLogs, OneTaskLogNeedsNoApiButAToken) {
  CiCli cli;
  cli.kubectl.addLog(1326, "raw log without newline");

  const auto result = cli.run({"ci", "logs", "--task", "1326", "--logs", "--namespace", "ci", "--deployment", "git",
                               "--container", "app", "--log-prefix", "/logs", "--repo", "o/r"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The decompressed log is printed as is, without an added newline.
  EXPECT_EQ(result.out, "raw log without newline");
  EXPECT_TRUE(cli.forge.requests().empty());
  EXPECT_THAT(cli.kubectl.calls(),
              ElementsAre(std::vector<std::string>{"exec", "-n", "ci", "deployment/git", "-c", "app", "--", "cat",
                                                   "/logs/o/r/2e/1326.log.zst"}));

  // The variable is taken out of the options and also unset, so the command finds no token in its
  // environment.
  auto noToken = cli.options();
  noToken.env.erase("FORGEJO_TOKEN");
  noToken.unsetEnv = {"FORGEJO_TOKEN"};
  const auto refused = cli.ForgeCli::run({"ci", "logs", "--task", "1326", "--logs"}, noToken);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("Error: no token found; set FORGEJO_TOKEN or configure tea\n"));
  // The missing token is refused before any kubectl call, so the count stays at 1.
  EXPECT_EQ(cli.kubectl.calls().size(), 1u);
}

TEST(CiLogs, OneTaskLogFailures) {
  CiCli cli;
  // kubectl returns these bytes successfully, so the failure comes from decompression and nothing
  // reaches stdout.
  cli.kubectl.addRawLog(7, "not a zstd frame");

  const auto missing = cli.run({"ci", "logs", "--task", "1326", "--logs"});
  const auto corrupt = cli.run({"ci", "logs", "--task", "7", "--logs"});

  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("Error: kubectl exec cat /data/gitea/actions_log/corvane/talvo/2e/1326.log.zst: "
                                     "exit status 1\n"));
  EXPECT_EQ(corrupt.exitCode, 1);
  EXPECT_THAT(corrupt.err, HasSubstr("Error: zstd decompress: exit status 1\n"));
  EXPECT_EQ(corrupt.out, "");

  TempDir emptyPath;
  auto noKubectl = cli.ForgeCli::options();
  // An empty directory as PATH leaves no kubectl to find.
  noKubectl.env["PATH"] = emptyPath.path();
  const auto absent = cli.ForgeCli::run({"ci", "logs", "--task", "1", "--logs"}, noKubectl);
  EXPECT_EQ(absent.exitCode, 1);
  EXPECT_THAT(absent.err, HasSubstr("Error: kubectl exec cat /data/gitea/actions_log/corvane/talvo/01/1.log.zst: "
                                    "exec: \"kubectl\": executable file not found in $PATH\n"));
}

}  // namespace
}  // namespace talvo::testing
