/*
 * Implements `ci logs`. runCiLogs resolves the host's token, builds a forgejoClient and takes one
 * of three paths. With --task and --logs, it prints one task's log from the pod's log store. With
 * --run, it lists that run's tasks or prints their logs. Otherwise it lists the runs of a pull
 * request or branch, first resolving the pull request's head branch when no --branch is given.
 * registerCiLogsCommand binds every flag into one options object that the run callback reads after
 * parsing.
 */
#include "forgejo/ci_logs.hpp"

#include "common/settings.hpp"
#include "forgejo/ci_tables.hpp"
#include "forgejo/client.hpp"
#include "shell/tokens.hpp"

#include <fmt/format.h>

#include <memory>
#include <ostream>

namespace talvo::forgejo {
namespace {

Result<void> printRunTasks(const CiLogsOptions& options, const forgejoClient& client, cli::Io& io) {
  auto tasks = client.tasksForRun(options.run);
  if (!tasks) return fail("fetching tasks: {}", tasks.error());
  if (tasks->empty()) {
    io.out << fmt::format("no tasks found for run {}\n", options.run);
    return {};
  }
  if (options.logs) {
    for (const auto& task : *tasks) {
      // --task 0 means every task; a non-zero task prints only the matching one.
      if (options.task != 0 && options.task != task.ID) continue;
      io.out << fmt::format("=== Task {}: {} [{}] ===\n", task.ID, task.Name, task.Status);
      auto text = fetchTaskLogs(options.store, options.repo, task.ID);
      if (!text) {
        io.out.flush();  // keep the error after the task's header when both go to one terminal
        io.err << fmt::format("  error fetching logs: {}\n", text.error());
        continue;
      }
      io.out << *text << '\n';
    }
    return {};
  }
  // The header is a courtesy: without it the task list still answers the question.
  if (auto run = client.runByIndex(options.run); run && *run) {
    // Reached only when the lookup succeeded and found a run; an error or empty answer just drops
    // the header line.
    const workflowRun& found = **run;
    io.out << fmt::format("Run {}: {} [{}] {}\n\n", found.IndexInRepo, found.Status, found.PrettyRef, found.Title);
  }
  printTaskList(io.out, *tasks);
  io.out << fmt::format("\nUse --run {} --logs to print all logs, or --task <TASK_ID> --logs for one task.\n",
                        options.run);
  return {};
}

Result<void> printRunList(const CiLogsOptions& options, const forgejoClient& client, const std::string& branch,
                          cli::Io& io) {
  Result<std::vector<workflowRun>> runs;
  // With a pull request, the branch resolved in runCiLogs is passed unchanged; only the plain
  // branch listing falls back to main when none is given.
  if (options.pr > 0) {
    io.out << fmt::format("PR #{} \u2192 branch: {}\n\n", options.pr, branch);
    runs = client.runsForPR(options.pr, branch);
  } else {
    runs = client.runsForBranch(branch.empty() ? std::string("main") : branch);
  }
  if (!runs) return fail("fetching runs: {}", runs.error());
  if (runs->empty()) {
    io.out << "no runs found\n";
    return {};
  }
  printRuns(io.out, *runs);
  io.out << "\nUse --run <INDEX> to list tasks, or --run <INDEX> --logs to print logs.\n";
  return {};
}

}  // namespace

Result<void> runCiLogs(const CiLogsOptions& options, cli::Io& io) {
  auto token = shell::resolveToken(options.host);
  if (!token) return fail(token.error());
  const forgejoClient client = newForgejoClient(options.host, options.repo, *token);

  // Printing one task's logs reads the log store directly and skips branch resolution and run
  // listing, though the token must still resolve above; --task without --logs falls through to the
  // listings.
  if (options.task != 0 && options.logs) {
    auto text = fetchTaskLogs(options.store, options.repo, options.task);
    if (!text) return fail(text.error());
    io.out << *text;
    return {};
  }

  std::string branch = options.branch;
  // An explicit --branch wins over the pull request's head branch and saves the extra API call.
  if (options.pr > 0 && branch.empty()) {
    auto head = client.prBranch(options.pr);
    if (!head) return fail("fetching PR: {}", head.error());
    branch = *head;
  }

  // --run takes precedence over the run listing, though a --pr without --branch has already
  // fetched its head branch by now.
  if (options.run != 0) return printRunTasks(options, client, io);
  return printRunList(options, client, branch, io);
}

void registerCiLogsCommand(cli::Command& ci) {
  // The options live in a shared_ptr so the pointers handed to the flags stay valid after
  // registration, and the run callback, holding a copy of the pointer, sees the parsed values.
  auto options = std::make_shared<CiLogsOptions>();
  cli::Command& logs = ci.add("logs", "View Forgejo Actions run/task logs");
  logs.setLong(
      "View CI run and task logs from Forgejo Actions.\n"
      "\n"
      "The token is read from the tea configuration file (~/.config/tea/config.yml) or from FORGEJO_TOKEN.\n"
      "The kubectl context must have access to the Forgejo pod: logs are read from its log store.\n"
      "\n"
      "Examples:\n"
      "  # List runs for a PR\n"
      "  talvo ci logs --pr 42\n"
      "\n"
      "  # List push-event runs for a branch\n"
      "  talvo ci logs --branch feat/foo\n"
      "\n"
      "  # List the tasks of run 862\n"
      "  talvo ci logs --run 862\n"
      "\n"
      "  # Print the logs of all tasks of run 862\n"
      "  talvo ci logs --run 862 --logs\n"
      "\n"
      "  # Print the logs of one task\n"
      "  talvo ci logs --task 1326 --logs");
  auto& flags = logs.flags();
  flags.stringVar(&options->host, "host", settings::kForgejoHost, "Forgejo hostname");
  flags.stringVar(&options->repo, "repo", "corvane/talvo", "repo in owner/name form");
  flags.stringVar(&options->store.namespace_, "namespace", "dev", "Kubernetes namespace of the Forgejo pod");
  flags.stringVar(&options->store.deployment, "deployment", "forgejo", "Deployment name for kubectl exec");
  flags.stringVar(&options->store.container, "container", "forgejo", "Container name inside the pod");
  flags.stringVar(&options->store.logPrefix, "log-prefix", "/data/gitea/actions_log",
                  "path prefix in pod where action logs are stored");
  flags.intVar(&options->pr, "pr", 0, "PR number");
  flags.stringVar(&options->branch, "branch", "", "branch name (push-event runs only)");
  flags.int64Var(&options->run, "run", 0, "run index (user-visible number)");
  flags.int64Var(&options->task, "task", 0, "task (job) ID");
  flags.boolVar(&options->logs, "logs", false, "fetch and print logs for selected task(s)");
  logs.setRun([options](cli::Command&, const std::vector<std::string>&, cli::Io& io) { return runCiLogs(*options, io); });
}

}  // namespace talvo::forgejo
