#pragma once
// `issue view`: an issue, and on request its comments, as Markdown-flavoured text.

#include "cli/command.hpp"
#include "common/error.hpp"
#include "forgejo/issue_api.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace talvo::forgejo {

struct IssueViewOptions {
  std::string host;
  std::string repo;
  bool comments = false;
  std::vector<std::string> args;  // [repo] <issue>
};

void printIssue(std::ostream& out, const issueResponse& issue);
void printComments(std::ostream& out, const std::vector<issueComment>& comments);

Result<void> runIssueView(const IssueViewOptions& options, cli::Io& io);

void registerIssueView(cli::Command& issueGroup);

}  // namespace talvo::forgejo
