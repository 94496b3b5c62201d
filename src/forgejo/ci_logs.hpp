#pragma once
// `ci logs`: runs of a pull request or branch, the tasks of one run, and task logs.

#include "cli/command.hpp"
#include "common/error.hpp"
#include "forgejo/task_logs.hpp"

#include <cstdint>
#include <string>

namespace talvo::forgejo {

struct CiLogsOptions {
  std::string host;
  std::string repo;
  LogStore store;
  std::int64_t pr = 0;
  std::string branch;
  std::int64_t run = 0;
  std::int64_t task = 0;
  bool logs = false;
};

Result<void> runCiLogs(const CiLogsOptions& options, cli::Io& io);

void registerCiLogsCommand(cli::Command& ci);

}  // namespace talvo::forgejo
