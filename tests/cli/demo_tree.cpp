/*
 * Builds the demo tree and drives it. The constructor registers a persistent host flag on the
 * root, a remote group with add, prune-everything and a hidden always-failing leaf, a
 * runnable-less help topic, and the status and range leaves. Every runnable leaf except fails
 * shares one record lambda, which writes into this object's ran fields. run feeds arguments
 * through execute with string streams and returns the status and both outputs. command walks a
 * space-separated path down from the root by name.
 */
#include "demo_tree.hpp"

#include <stdexcept>

namespace talvo::cli::testing {

DemoTree::DemoTree() {
  root.persistentFlags().stringVar(&host, "host", "h.example", "server host");
  // The lambda captures this, so every run writes into this DemoTree's fields. changed() reports
  // whether a flag was given, not whether its value differs from the default.
  auto record = [this](Command& command, const std::vector<std::string>& args, Io&) -> Result<void> {
    ran = true;
    ranPath = command.commandPath();
    ranArgs = args;
    portChanged = command.changed("port");
    hostChanged = command.changed("host");
    return {};
  };

  Command& remote = root.add("remote", "Manage remotes");
  Command& addCommand = remote.add("add <name> <url>", "Add a remote")
                            .setLong("Adds a remote.\n\n")
                            .setExample("  app remote add origin https://x")
                            .setArgs(Args::exact(2))
                            .setRun(record);
  addCommand.flags().intVar(&add.port, "port", 18081, "port to use");
  addCommand.flags().int64Var(&add.maxSize, "max-size", 0, "largest `bytes` to fetch");
  addCommand.flags().boolVar(&add.all, "all", false, "everything");
  addCommand.flags().boolVar(&add.verify, "verify", true, "verify certificates");
  addCommand.flags().stringArrayVar(&add.labels, "label", "label to add (repeatable)");
  addCommand.flags().stringVar(&add.name, "name", "", "display name");
  remote.add("prune-everything", "Prune stale remotes").setRun(record);
  // Hidden, so it is left out of completion, but it still runs and returns an error so that
  // failure output can be tested.
  remote.add("fails", "Always fails").setHidden(true).setRun([](Command&, const std::vector<std::string>&, Io&) {
    return Result<void>(fail("remote is gone"));
  });
  root.add("environment", "Environment variables it reads");  // a help topic: nothing to run
  root.add("status", "Show status").setArgs(Args::none()).setRun(record);
  root.add("range", "Take one or two").setArgs(Args::range(1, 2)).setRun(record);
}

Command& DemoTree::command(const std::string& path) {
  std::istringstream words(path);
  std::string word;
  // The first word is skipped unchecked, so "app remote add" resolves as remote, then add.
  words >> word;  // the root's own name
  Command* found = &root;
  while (words >> word) {
    found = found->findByName(word);
    // A wrong path in a test throws instead of returning some other command's help or usage.
    if (found == nullptr) throw std::invalid_argument("no command " + path);
  }
  return *found;
}

DemoTree::Outcome DemoTree::run(const std::vector<std::string>& args) {
  // Input is empty, so any read by a command gets end of file at once.
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  Io io{in, out, err};
  Outcome outcome;
  outcome.status = execute(root, args, io);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

}  // namespace talvo::cli::testing
