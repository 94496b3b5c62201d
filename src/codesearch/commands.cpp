#include "codesearch/commands.hpp"

// Placeholder registrations: these commands are not built yet.

namespace talvo::codesearch {

void registerCodesearchCommands(cli::Command& root) {
  cli::Command& group = root.add("codesearch", "Search code via Sourcebot");
  group.add("repos", "List repositories indexed by Sourcebot").setRun(cli::notImplemented()).setArgs(cli::Args::none());
  group.add("search <query>", "Search code across indexed repositories").setRun(cli::notImplemented()).setArgs(cli::Args::exact(1));
}

}  // namespace talvo::codesearch
