#include "agent/commands.hpp"

// Placeholder registrations: these commands are not built yet.

namespace talvo::agent {

void registerAgentCommands(cli::Command& root) {
  cli::Command& group = root.add("agent", "Agent session utilities (relay registration, wakeup listener)");
  group.add("wakeup", "Start a local wakeup listener, register with the relay, and deregister on exit").setRun(cli::notImplemented());
  group.add("register", "Register a wakeup URL with the relay (one-shot)").setRun(cli::notImplemented());
  group.add("deregister", "Deregister a wakeup URL from the relay (one-shot)").setRun(cli::notImplemented());
  group.add("slot-info", "Print the slot name and wakeup listener port for the current worktree").setRun(cli::notImplemented());
  group.add("done", "Signal the dispatcher that this slot has finished its assigned work").setRun(cli::notImplemented());
  group.add("opened-pr <pr>", "Tell the dispatcher which PR this slot just opened").setRun(cli::notImplemented()).setArgs(cli::Args::exact(1));
}

}  // namespace talvo::agent
