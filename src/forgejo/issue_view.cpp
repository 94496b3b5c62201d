/*
 * Implements issue view. A run resolves the target, gets a token, fetches the issue and prints it.
 * Only with --comments does it then fetch the first page of comments and print them after the
 * issue. The issue is printed before comments are requested, so a failed comment fetch still
 * leaves the issue on the output. Registration copies the flag-bound options for each run, the
 * same way comment does.
 */
#include "forgejo/issue_view.hpp"

#include "common/settings.hpp"
#include "forgejo/issue_target.hpp"
#include "forgejo/time_member.hpp"
#include "shell/tokens.hpp"

#include <fmt/format.h>

#include <memory>

namespace talvo::forgejo {

void printIssue(std::ostream& out, const issueResponse& issue) {
  out << fmt::format("# #{} {} ({})\n\n", issue.Number, issue.Title, issue.State);
  // The second line holds the author, the creation date without a clock time and the web URL,
  // separated by middle dots. A missing created_at prints as 0001-01-01.
  out << fmt::format("@{} \u00b7 {} \u00b7 {}\n\n", issue.UserLogin, formatDate(issue.CreatedAt), issue.HTMLURL);
  // An empty body prints the placeholder _(no body)_ instead of a blank line.
  out << (issue.Body.empty() ? std::string("_(no body)_") : issue.Body) << '\n';
}

void printComments(std::ostream& out, const std::vector<issueComment>& comments) {
  for (const auto& comment : comments) {
    // Each comment starts with a horizontal rule, followed by the author in bold and the date with
    // hours and minutes.
    out << fmt::format("\n---\n**@{}** \u00b7 {}\n\n{}\n", comment.UserLogin, formatDate(comment.CreatedAt, true),
                       comment.Body);
  }
}

Result<void> runIssueView(const IssueViewOptions& options, cli::Io& io) {
  auto target = resolveIssueTarget(options.args, options.repo);
  if (!target) return fail(target.error());
  auto token = shell::resolveToken(options.host);
  if (!token) return fail(token.error());
  auto issue = getIssue(options.host, target->repo, target->issue, *token);
  if (!issue) return fail(issue.error());
  printIssue(io.out, *issue);
  if (!options.comments) return {};

  auto comments = getIssueComments(options.host, target->repo, target->issue, *token);
  // A comment failure carries this prefix, while an issue failure is returned bare, so the two can
  // be told apart.
  if (!comments) return fail("fetching comments: {}", comments.error());
  printComments(io.out, *comments);
  return {};
}

void registerIssueView(cli::Command& issueGroup) {
  auto options = std::make_shared<IssueViewOptions>();
  cli::Command& view = issueGroup.add("view [repo] <issue>", "View a Forgejo issue with its full body");
  view.setLong(
      "Fetch and display a Forgejo issue, including its body text.\n"
      "\n"
      "If the repo is omitted, it is inferred from the current git remote.\n"
      "\n"
      "Examples:\n"
      "  talvo issue view 112\n"
      "  talvo issue view corvane/talvo 112\n"
      "  talvo issue view 112 --comments");
  view.setArgs(cli::Args::range(1, 2));
  auto& flags = view.flags();
  flags.stringVar(&options->host, "host", settings::kForgejoHost, "Forgejo hostname");
  flags.stringVar(&options->repo, "repo", "", "repo in owner/name form (default: inferred from git remote)");
  flags.boolVar(&options->comments, "comments", false, "also print comments");
  view.setRun([options](cli::Command&, const std::vector<std::string>& args, cli::Io& io) {
    IssueViewOptions run = *options;
    run.args = args;
    return runIssueView(run, io);
  });
}

}  // namespace talvo::forgejo
