/*
 * Implements the comment command. Registration binds the flags into one shared options object, and
 * each run copies it, adds the positional arguments and calls runComment. That call resolves the
 * repository and issue, takes the body from the flag or from all of standard input, looks up a
 * token for the host, posts the comment and prints the id the server returns. Each step stops at
 * its first failure and returns that step's message.
 */
#include "forgejo/comment.hpp"

#include "common/settings.hpp"
#include "forgejo/issue_api.hpp"
#include "forgejo/issue_target.hpp"
#include "shell/tokens.hpp"

#include <istream>
#include <iterator>
#include <memory>
#include <ostream>

namespace talvo::forgejo {

Result<void> runComment(const CommentOptions& options, cli::Io& io) {
  auto target = resolveIssueTarget(options.args, options.repo);
  if (!target) return fail(target.error());

  std::string body = options.body;
  // Giving both sources is refused rather than merged. The check sits inside the stdin branch, so
  // a body given alone is never rejected.
  if (options.readStdin) {
    if (!options.body.empty()) return fail("--body and --stdin are mutually exclusive");
    // Reads up to the end of input. Only a bad stream counts as a failure here, since reaching the
    // end is the normal way to stop.
    body.assign(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
    if (io.in.bad()) return fail("reading stdin: input/output error");
  }
  // An empty --body and an empty standard input both stop here, before any token lookup or
  // request.
  if (body.empty()) return fail("comment body is empty; use --body or --stdin");

  auto token = shell::resolveToken(options.host);
  if (!token) return fail(token.error());
  auto id = postComment(options.host, target->repo, target->issue, body, *token);
  if (!id) return fail(id.error());
  io.out << *id << '\n';
  return {};
}

void registerComment(cli::Command& root) {
  auto options = std::make_shared<CommentOptions>();
  cli::Command& comment = root.add("comment [repo] <issue>", "Post a comment on a Forgejo issue or PR");
  comment.setLong(
      "Post a comment on a Forgejo issue or PR.\n"
      "\n"
      "If the repo is omitted, it is inferred from the current git remote.\n"
      "The body comes from --body, or from --stdin (for multiline content).\n"
      "\n"
      "Examples:\n"
      "  talvo comment 123 --body \"Looks good\"\n"
      "  talvo comment corvane/talvo 123 --body \"Looks good\"\n"
      "  talvo comment 123 --stdin < notes.md\n"
      "  talvo comment 123 --stdin <<'EOF'\n"
      "  ## Summary\n"
      "  Multi-line **markdown** body.\n"
      "  EOF");
  comment.setArgs(cli::Args::range(1, 2));
  auto& flags = comment.flags();
  flags.stringVar(&options->host, "host", settings::kForgejoHost, "Forgejo hostname");
  flags.stringVar(&options->repo, "repo", "", "repo in owner/name form (default: inferred from git remote)");
  flags.stringVar(&options->body, "body", "", "comment body text");
  flags.boolVar(&options->readStdin, "stdin", false, "read comment body from stdin");
  comment.setRun([options](cli::Command&, const std::vector<std::string>& args, cli::Io& io) {
    // The copy leaves the flag-bound options unchanged; only the copy receives this run's
    // positional arguments.
    CommentOptions run = *options;
    run.args = args;
    return runComment(run, io);
  });
}

}  // namespace talvo::forgejo
