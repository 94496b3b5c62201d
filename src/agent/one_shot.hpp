#pragma once
// The one-shot `agent` commands: register, deregister, slot-info, done and opened-pr.

#include "agent/notify.hpp"
#include "agent/relay_flags.hpp"
#include "cli/command.hpp"

#include <string>

namespace talvo::agent {

Result<void> runRegister(const RelayFlags& flags, cli::Io& io);
Result<void> runDeregister(const RelayFlags& flags, cli::Io& io);
Result<void> runSlotInfo(cli::Io& io);

struct SlotNoticeOptions {
  std::string slot;  // empty: detected from the working directory
  std::string dispatcherURL = kDefaultDispatcherURL;
};

Result<void> runDone(const SlotNoticeOptions& options, cli::Io& io);
Result<void> runOpenedPR(const SlotNoticeOptions& options, const std::string& prArgument, cli::Io& io);

}  // namespace talvo::agent
