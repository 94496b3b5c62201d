#include "dispatcher/commands.hpp"

// Placeholder registrations: these commands are not built yet.

namespace talvo::dispatcher {

void registerDispatcherCommands(cli::Command& root) {
  cli::Command& group = root.add("dispatcher", "Non-LLM dispatcher that routes Forgejo events to Claude agent slots");
  group.add("run", "Start the dispatcher: register with the relay and route events to slots").setRun(cli::notImplemented());
  group.add("broadcast", "Send a message to all slot wakeup listeners via the local dispatcher").setRun(cli::notImplemented());
}

}  // namespace talvo::dispatcher
