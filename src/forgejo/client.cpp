/*
 * Talks to the Forgejo REST API for the CI commands. Every read goes through forgejoClient::get,
 * which builds the API URL, sends an authenticated GET and parses the first JSON value of the
 * answer. The decode functions then turn those answers into runs, tasks or workflow files. Runs
 * and tasks are both read from an object holding an array under workflow_runs. Dispatch, the one
 * write, builds its POST through newPostRequest. Host, repository and token stay fixed for the
 * client's lifetime.
 */
#include "forgejo/client.hpp"

#include "forgejo/request_url.hpp"
#include "forgejo/time_member.hpp"

#include <fmt/format.h>

#include <limits>
#include <set>
#include <utility>

namespace talvo::forgejo {
namespace {

// Must match the limit=50 in the task URL, since a page shorter than this is taken as the last
// one.
constexpr std::size_t kTaskPageSize = 50;
// Tasks are listed newest first; once a page reaches runs this far below the wanted one,
// later pages cannot hold its tasks.
constexpr std::int64_t kTaskSearchWindow = 100;

// The array under "workflow_runs" of a list answer; absent or null reads as empty.
Result<const json::Value*> listMember(const json::Value& answer, std::string_view what) {
  // A null answer and a missing or null workflow_runs member both return nullptr, which callers
  // turn into an empty list rather than an error.
  if (answer.is_null()) return nullptr;
  if (!answer.is_object()) return fail("cannot read {} into {} list", json::typeName(answer), what);
  const auto it = answer.find("workflow_runs");
  if (it == answer.end() || it->is_null()) return nullptr;
  if (!it->is_array()) return fail("cannot read {} into {} list field workflow_runs", json::typeName(*it), what);
  return &*it;
}

Result<workflowRun> decodeRun(const json::Value& item) {
  workflowRun run;
  json::Reader reader(item, "workflow run");
  reader.field("id", run.ID)
      .field("index_in_repo", run.IndexInRepo)
      .field("prettyref", run.PrettyRef)
      .field("title", run.Title)
      .field("status", run.Status)
      .field("event", run.Event)
      .field("html_url", run.HTMLURL);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  // The timestamps are read after the plain members through readTime, so a bad plain member fails
  // before any time is looked at.
  if (auto ok = readTime(item, "created", run.Created, "workflow run"); !ok) return fail(ok.error());
  if (auto ok = readTime(item, "updated", run.Updated, "workflow run"); !ok) return fail(ok.error());
  return run;
}

Result<ciTask> decodeTask(const json::Value& item) {
  ciTask task;
  json::Reader reader(item, "task");
  reader.field("id", task.ID)
      .field("name", task.Name)
      .field("run_number", task.RunNumber)
      .field("head_branch", task.HeadBranch)
      .field("status", task.Status)
      .field("display_title", task.DisplayTitle);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  return task;
}

}  // namespace

Result<std::vector<workflowRun>> decodeRuns(const json::Value& answer) {
  auto list = listMember(answer, "workflow run");
  if (!list) return fail(list.error());
  std::vector<workflowRun> runs;
  if (*list == nullptr) return runs;
  for (const auto& item : **list) {
    auto run = decodeRun(item);
    // One undecodable item fails the whole list; no partial result is returned.
    if (!run) return fail(run.error());
    runs.push_back(std::move(*run));
  }
  return runs;
}

Result<std::vector<ciTask>> decodeTasks(const json::Value& answer) {
  auto list = listMember(answer, "task");
  if (!list) return fail(list.error());
  std::vector<ciTask> tasks;
  if (*list == nullptr) return tasks;
  for (const auto& item : **list) {
    auto task = decodeTask(item);
    if (!task) return fail(task.error());
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

Result<std::vector<workflowFile>> decodeWorkflowFiles(const json::Value& answer) {
  std::vector<workflowFile> files;
  // Unlike the run and task answers, the directory listing is a bare array.
  if (answer.is_null()) return files;
  if (!answer.is_array()) return fail("cannot read {} into workflow file list", json::typeName(answer));
  for (const auto& item : answer) {
    workflowFile file;
    json::Reader reader(item, "workflow file");
    reader.field("name", file.Name).field("path", file.Path);
    if (auto ok = reader.result(); !ok) return fail(ok.error());
    files.push_back(std::move(file));
  }
  return files;
}

forgejoClient::forgejoClient(std::string host, std::string repo, std::string token)
    : host_(std::move(host)), repo_(std::move(repo)), token_(std::move(token)) {}

forgejoClient newForgejoClient(const std::string& host, const std::string& repo, const std::string& token) {
  return forgejoClient(host, repo, token);
}

Result<json::Value> forgejoClient::get(std::string_view path) const {
  // A leading slash is dropped, so "/repos/x" and "repos/x" reach apiURL alike.
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  auto url = apiURL(host_, path);
  if (!url) return fail(url.error());
  http::Request request;
  request.method = "GET";
  request.url = *url;
  request.headers = {{"Authorization", http::tokenAuth(token_)}, {"Accept", "application/json"}};
  auto response = http_.send(request);
  if (!response) return fail(response.error());
  if (response->status >= 400) return fail("HTTP {}: {}", response->status, response->body);
  // One JSON value is read from the answer; what follows it is not looked at.
  return json::parseFirst(response->body);
}

Result<std::vector<workflowRun>> forgejoClient::runsForBranch(const std::string& branch) const {
  // The branch becomes a full ref before escaping; for example, feat/foo is sent as the escaped
  // refs/heads/feat/foo, with at most 20 runs.
  auto answer = get(fmt::format("repos/{}/actions/runs?ref={}&limit=20", repo_, http::queryEscape("refs/heads/" + branch)));
  if (!answer) return fail(answer.error());
  return decodeRuns(*answer);
}

Result<std::vector<workflowRun>> forgejoClient::runsForPR(std::int64_t pr, const std::string& branch) const {
  auto branchRuns = runsForBranch(branch);
  if (!branchRuns) return fail(branchRuns.error());
  auto answer = get(fmt::format("repos/{}/actions/runs?limit=50", repo_));
  if (!answer) return fail(answer.error());
  auto recent = decodeRuns(*answer);
  if (!recent) return fail(recent.error());

  // Branch runs come first, in server order. They are followed by runs whose PrettyRef equals
  // "#<pr>" (e.g. "#42") and whose ID the set has not seen yet. Moving out of recent is fine
  // because it is discarded afterwards.
  std::vector<workflowRun> runs = std::move(*branchRuns);
  std::set<std::int64_t> seen;
  for (const auto& run : runs) seen.insert(run.ID);
  const std::string prRef = "#" + std::to_string(pr);
  for (auto& run : *recent) {
    if (run.PrettyRef == prRef && seen.insert(run.ID).second) runs.push_back(std::move(run));
  }
  return runs;
}

Result<std::optional<workflowRun>> forgejoClient::runByIndex(std::int64_t index) const {
  auto answer = get(fmt::format("repos/{}/actions/runs?run_number={}&limit=1", repo_, index));
  if (!answer) return fail(answer.error());
  auto runs = decodeRuns(*answer);
  if (!runs) return fail(runs.error());
  // No match is an empty optional, not an error.
  if (runs->empty()) return std::optional<workflowRun>();
  return std::optional<workflowRun>(std::move(runs->front()));
}

Result<std::vector<ciTask>> forgejoClient::tasksForRun(std::int64_t runNumber) const {
  std::vector<ciTask> found;
  // Reads at most kMaxTaskPages pages, so at most 500 tasks, keeping each task whose RunNumber
  // matches; a page's matches are collected before any stop test, so the last page read still
  // contributes.
  for (int page = 1; page <= kMaxTaskPages; ++page) {
    auto answer = get(fmt::format("repos/{}/actions/tasks?limit=50&page={}", repo_, page));
    if (!answer) return fail(answer.error());
    auto tasks = decodeTasks(*answer);
    if (!tasks) return fail(tasks.error());
    for (auto& task : *tasks) {
      if (task.RunNumber == runNumber) found.push_back(task);
    }
    if (tasks->empty()) break;
    // The window test subtracts from runNumber, so it is skipped when that subtraction would
    // underflow int64.
    const bool windowFits = runNumber >= std::numeric_limits<std::int64_t>::min() + kTaskSearchWindow;
    // With runNumber 862, the search stops after a page whose last, oldest task belongs to a run
    // below 762.
    if (windowFits && tasks->back().RunNumber < runNumber - kTaskSearchWindow) break;
    if (tasks->size() < kTaskPageSize) break;
  }
  return found;
}

Result<std::string> forgejoClient::prBranch(std::int64_t pr) const {
  auto answer = get(fmt::format("repos/{}/pulls/{}", repo_, pr));
  if (!answer) return fail(answer.error());
  std::optional<json::Value> head;
  json::Reader reader(*answer, "pull request");
  // head is optional: a pull request without it yields an empty branch and no error.
  reader.raw("head", head);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  std::string ref;
  if (head) {
    json::Reader headReader(*head, "pull request head");
    headReader.field("ref", ref);
    if (auto ok = headReader.result(); !ok) return fail(ok.error());
  }
  return ref;
}

Result<std::vector<workflowFile>> forgejoClient::listWorkflows() const {
  auto answer = get(fmt::format("repos/{}/contents/.forgejo/workflows", repo_));
  if (!answer) return fail(answer.error());
  return decodeWorkflowFiles(*answer);
}

Result<http::Request> newPostRequest(const std::string& url, const std::string& token, std::string body) {
  // The URL passes through checkURL before any request is built; a rejected URL fails here without
  // sending.
  auto checked = checkURL(url);
  if (!checked) return fail(checked.error());
  http::Request request;
  request.method = "POST";
  request.url = *checked;
  request.body = std::move(body);
  request.headers = {{"Authorization", http::tokenAuth(token)},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json"}};
  return request;
}

Result<void> forgejoClient::dispatchWorkflow(const std::string& fileName, const std::string& ref) const {
  // The URL is built here in full instead of through apiURL, and newPostRequest checks it; the
  // body is, for example, {"ref":"main"}.
  const std::string url = fmt::format("https://{}/api/v1/repos/{}/actions/workflows/{}/dispatches", host_, repo_, fileName);
  json::Ordered body = json::Ordered::object();
  body["ref"] = ref;
  auto request = newPostRequest(url, token_, json::dump(body));
  if (!request) return fail(request.error());
  auto response = http_.send(*request);
  if (!response) return fail(response.error());
  // Any status below 400 counts as dispatched; the success body is ignored.
  if (response->status >= 400) return fail("HTTP {}: {}", response->status, response->body);
  return {};
}

}  // namespace talvo::forgejo
