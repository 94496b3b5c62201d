#pragma once
// The small read client of the CI commands: runs, tasks and pull requests of one repository
// through the Forgejo REST API.

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/timefmt.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::forgejo {

// One Actions run as the run list shows it.
struct workflowRun {
  std::int64_t ID = 0;           // "id"
  std::int64_t IndexInRepo = 0;  // "index_in_repo", the run number users see
  std::string PrettyRef;         // "prettyref"; "#<n>" for a pull-request run
  std::string Title;             // "title"
  std::string Status;            // "status"
  std::string Event;             // "event"
  std::string HTMLURL;           // "html_url"
  Timestamp Created;             // "created"
  Timestamp Updated;             // "updated"
};

// One task (job) as the task list shows it.
struct ciTask {
  std::int64_t ID = 0;         // "id"
  std::string Name;            // "name"
  std::int64_t RunNumber = 0;  // "run_number", the IndexInRepo of its run
  std::string HeadBranch;      // "head_branch"
  std::string Status;          // "status"
  std::string DisplayTitle;    // "display_title"
};

// One entry of the repository's workflow directory.
struct workflowFile {
  std::string Name;  // "name"
  std::string Path;  // "path"
};

// How many pages of 50 tasks a run's task search reads at most.
inline constexpr int kMaxTaskPages = 10;

class forgejoClient {
 public:
  forgejoClient(std::string host, std::string repo, std::string token);

  // GET https://<host>/api/v1/<path> and the decoded JSON answer; a status of 400 or above is
  // "HTTP <status>: <body>".
  Result<json::Value> get(std::string_view path) const;

  Result<std::vector<workflowRun>> runsForBranch(const std::string& branch) const;
  // The branch's runs, then the pull request's own runs among the repository's latest 50.
  Result<std::vector<workflowRun>> runsForPR(std::int64_t pr, const std::string& branch) const;
  // The run with this user-visible number, or none when the server lists none.
  Result<std::optional<workflowRun>> runByIndex(std::int64_t index) const;
  Result<std::vector<ciTask>> tasksForRun(std::int64_t runNumber) const;
  Result<std::string> prBranch(std::int64_t pr) const;

  Result<std::vector<workflowFile>> listWorkflows() const;
  Result<void> dispatchWorkflow(const std::string& fileName, const std::string& ref) const;

  const std::string& host() const { return host_; }
  const std::string& repo() const { return repo_; }

 private:
  std::string host_;
  std::string repo_;
  std::string token_;
  http::Client http_;  // no time-out: CI listings may be slow
};

forgejoClient newForgejoClient(const std::string& host, const std::string& repo, const std::string& token);

// A JSON POST carrying the token.
Result<http::Request> newPostRequest(const std::string& url, const std::string& token, std::string body);

// Decoders of the answers; a member of the wrong type is an error.
Result<std::vector<workflowRun>> decodeRuns(const json::Value& answer);
Result<std::vector<ciTask>> decodeTasks(const json::Value& answer);
Result<std::vector<workflowFile>> decodeWorkflowFiles(const json::Value& answer);

}  // namespace talvo::forgejo
