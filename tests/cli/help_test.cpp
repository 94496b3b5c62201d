// Help and usage texts: the layout, alignment and defaults users of Go tools know.

#include "demo_tree.hpp"

#include <gtest/gtest.h>

namespace talvo::cli::testing {
namespace {

// Expected root help: commands are listed in name order with descriptions aligned in one column,
// and the built-in completion and help commands are listed too. The root's own --host flag appears
// under Flags, and the help topic has its own section.
const char* const kRootHelp = R"(A demo tool

Usage:
  app [command]

Available Commands:
  completion  Generate the autocompletion script for the specified shell
  help        Help about any command
  range       Take one or two
  remote      Manage remotes
  status      Show status

Flags:
  -h, --help          help for app
      --host string   server host (default "h.example")

Additional help topics:
  app environment Environment variables it reads

Use "app [command] --help" for more information about a command.
)";

// Expected group help: the name column is as wide as the longest name, prune-everything, and the
// root's --host shows up here under Global Flags. The hidden fails command is left out, which the
// last test checks.
const char* const kGroupHelp = R"(Manage remotes

Usage:
  app remote [command]

Available Commands:
  add              Add a remote
  prune-everything Prune stale remotes

Flags:
  -h, --help   help for remote

Global Flags:
      --host string   server host (default "h.example")

Use "app remote [command] --help" for more information about a command.
)";

// Expected leaf help: flags are sorted by long name, each with its type word. A default is printed
// only for a non-zero value, so --verify shows "(default true)" but --all shows nothing.
const char* const kLeafHelp = R"(Adds a remote.

Usage:
  app remote add <name> <url> [flags]

Examples:
  app remote add origin https://x

Flags:
      --all                 everything
  -h, --help                help for add
      --label stringArray   label to add (repeatable)
      --max-size bytes      largest bytes to fetch
      --name string         display name
      --port int            port to use (default 18081)
      --verify              verify certificates (default true)

Global Flags:
      --host string   server host (default "h.example")
)";

// A fresh DemoTree per case keeps state from leaking between runs. The help subcommand resolves as
// deep as it can, so "help remote bogus" stops at remote and prints the group help with status 0.
TEST(Help, RootGroupAndLeafLayout) {
  struct Case {
    std::vector<std::string> args;
    const char* help;
  };
  const Case cases[] = {
      {{"--help"}, kRootHelp},
      {{}, kRootHelp},
      {{"remote"}, kGroupHelp},
      {{"remote", "add", "--help"}, kLeafHelp},
      {{"help", "remote", "add"}, kLeafHelp},
      {{"help", "remote", "bogus"}, kGroupHelp},
      {{"help"}, kRootHelp},
  };
  for (const auto& c : cases) {
    // Tags any failure inside this iteration with the argument list that caused it.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    DemoTree tree;
    const auto outcome = tree.run(c.args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, c.help);
  }
}

// Only the first word of the Use string becomes the name ("help for run"). The whole Use string is
// printed in Usage, with " [flags]" added after it.
TEST(Help, UsageOfALeafWithoutFlagsOrDescription) {
  Command root("tool", "");
  Command& leaf = root.add("run <file>", "");
  leaf.setRun([](Command&, const std::vector<std::string>&, Io&) -> Result<void> { return {}; });
  EXPECT_EQ(leaf.usageText(),
            "Usage:\n"
            "  tool run <file> [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for run\n");
  EXPECT_EQ(leaf.helpText(), leaf.usageText());  // no description: no leading paragraph
  // The trailing spaces and extra newlines are trimmed, so the help text is one paragraph, a blank
  // line, then the usage text.
  leaf.setLong("Runs a file.  \n\n");
  EXPECT_EQ(leaf.helpText(), "Runs a file.\n\n" + leaf.usageText());
}

// A multi-line flag description continues under the description column. A string default is quoted
// with its inner quotes escaped, and a negative int64 default is still printed.
TEST(Help, FlagUsageOddities) {
  Command root("tool", "Tool");
  std::string text;
  std::int64_t count = 0;
  Command& leaf = root.add("x [flags] <arg>", "X");
  leaf.setRun([](Command&, const std::vector<std::string>&, Io&) -> Result<void> { return {}; });
  leaf.flags().stringVar(&text, "text", "say \"hi\"", "first line\nsecond line");
  leaf.flags().int64Var(&count, "count", -1, "how many");
  EXPECT_EQ(leaf.usageText(),
            "Usage:\n"
            "  tool x [flags] <arg>\n"  // "[flags]" already in Use: not added again
            "\n"
            "Flags:\n"
            "      --count int64   how many (default -1)\n"
            "  -h, --help          help for x\n"
            "      --text string   first line\n"
            "                      second line (default \"say \\\"hi\\\"\")\n");
}

// An unknown topic is not an error: exit status 0 and nothing on stdout. Stderr gets the words in
// backticks, followed by the root usage text.
TEST(Help, UnknownTopicPrintsRootUsageOnStandardError) {
  DemoTree tree;
  const auto outcome = tree.run({"help", "nope", "x"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Unknown help topic [`nope` `x`]\n" + tree.root.usageText());
}

// Hidden commands such as fails and __complete are left out of listings, but they still dispatch:
// "remote fails" runs and returns its own status 1.
TEST(Help, HiddenCommandsAreNotListedButStillRun) {
  DemoTree tree;
  const auto listing = tree.run({"remote"});
  EXPECT_EQ(listing.out.find("fails"), std::string::npos);
  EXPECT_EQ(tree.run({"--help"}).out.find("__complete"), std::string::npos);
  EXPECT_EQ(tree.run({"remote", "fails"}).status, 1);
}

}  // namespace
}  // namespace talvo::cli::testing
