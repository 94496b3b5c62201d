/*
 * Implements the workflow subcommands. Each run function resolves the host's token, builds a
 * forgejoClient and makes one API call: either listing the repository's workflow files as a table,
 * or dispatching one by file name on a ref. registerWorkflowCommands attaches the list and run
 * commands, each with its own shared options object bound to its flags.
 */
#include "forgejo/ci_workflow.hpp"

#include "common/quote.hpp"
#include "common/settings.hpp"
#include "forgejo/ci_tables.hpp"
#include "shell/tokens.hpp"

#include <fmt/format.h>

#include <memory>

namespace talvo::forgejo {

void printWorkflows(std::ostream& out, const std::vector<workflowFile>& files) {
  out << padRight("FILE", 40) << ' ' << "PATH\n";
  out << std::string(80, '-') << '\n';
  for (const auto& file : files) out << padRight(file.Name, 40) << ' ' << file.Path << '\n';
}

Result<void> runWorkflowList(const WorkflowListOptions& options, cli::Io& io) {
  auto token = shell::resolveToken(options.host);
  if (!token) return fail(token.error());
  const forgejoClient client = newForgejoClient(options.host, options.repo, *token);
  auto files = client.listWorkflows();
  if (!files) return fail("listing workflows: {}", files.error());
  // An empty or null directory answer prints a notice instead of an empty table.
  if (files->empty()) {
    io.out << "no workflows found\n";
    return {};
  }
  printWorkflows(io.out, *files);
  return {};
}

Result<void> runWorkflowRun(const WorkflowRunOptions& options, cli::Io& io) {
  auto token = shell::resolveToken(options.host);
  if (!token) return fail(token.error());
  const forgejoClient client = newForgejoClient(options.host, options.repo, *token);
  // Only a failure carries server output; on success the file and the quoted ref are echoed.
  if (auto sent = client.dispatchWorkflow(options.file, options.ref); !sent) {
    return fail("dispatching workflow: {}", sent.error());
  }
  io.out << fmt::format("Dispatched {} on ref {}\n", options.file, quote(options.ref));
  return {};
}

void registerWorkflowCommands(cli::Command& root) {
  cli::Command* ci = root.findByUse("ci");
  // Falls back to the root so the group is still reachable when no ci command exists yet; the
  // order of registration therefore decides where it lands.
  cli::Command& parent = ci ? *ci : root;
  cli::Command& group = parent.add("workflow", "Manage Forgejo Actions workflows");

  auto listOptions = std::make_shared<WorkflowListOptions>();
  cli::Command& list = group.add("list", "List all workflows in the repo");
  list.flags().stringVar(&listOptions->host, "host", settings::kForgejoHost, "Forgejo hostname");
  list.flags().stringVar(&listOptions->repo, "repo", "corvane/talvo", "repo in owner/name form");
  list.setRun([listOptions](cli::Command&, const std::vector<std::string>&, cli::Io& io) {
    return runWorkflowList(*listOptions, io);
  });

  auto runOptions = std::make_shared<WorkflowRunOptions>();
  cli::Command& run = group.add("run <workflow-file>", "Dispatch a workflow_dispatch event");
  run.setLong(
      "Trigger a workflow_dispatch event for a workflow.\n"
      "\n"
      "The argument is the workflow's file name, e.g. publish-homebrew-packages.yml.\n"
      "\n"
      "Examples:\n"
      "  talvo ci workflow run publish-homebrew-packages.yml\n"
      "  talvo ci workflow run ci.yml --ref feat/my-branch");
  // The workflow file name is the single positional argument that exact(1) asks for.
  run.setArgs(cli::Args::exact(1));
  run.flags().stringVar(&runOptions->host, "host", settings::kForgejoHost, "Forgejo hostname");
  run.flags().stringVar(&runOptions->repo, "repo", "corvane/talvo", "repo in owner/name form");
  run.flags().stringVar(&runOptions->ref, "ref", "main", "git ref (branch, tag, or SHA) to run the workflow on");
  run.setRun([runOptions](cli::Command&, const std::vector<std::string>& args, cli::Io& io) {
    // Copying the options per call keeps the positional file out of the shared object that the
    // flags write into.
    WorkflowRunOptions options = *runOptions;
    options.file = args.empty() ? std::string() : args.front();
    return runWorkflowRun(options, io);
  });
}

}  // namespace talvo::forgejo
