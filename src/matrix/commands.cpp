#include "matrix/commands.hpp"

// Placeholder registrations: these commands are not built yet.

namespace talvo::matrix {

void registerMatrixMessagingCommands(cli::Command& root) {
  root.add("matrix-send <room-id>", "Send a message to a Matrix room").setRun(cli::notImplemented()).setArgs(cli::Args::exact(1));
  root.add("matrix-read <room-id>", "Read recent messages from a Matrix room").setRun(cli::notImplemented()).setArgs(cli::Args::exact(1));
}

}  // namespace talvo::matrix
