// The real talvo binary: its command tree, argument rules and failure output.

#include "support/run_talvo.hpp"

#include <gtest/gtest.h>

namespace {

using talvo::testing::runTalvo;
using Words = std::vector<std::string>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Searching backwards from position 0 can only match at index 0, so this is a prefix test that
// never scans the rest of the text.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
// The size check must come first: without it, text.size() - suffix.size() would wrap around as an
// unsigned value whenever the suffix is longer than the text.
bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Runs with no tokens or credentials to find and HOME in a fresh directory, so that commands
// that get past parsing fail early instead of reaching out.
talvo::testing::RunResult runIsolated(const Words& args) {
  // home stays alive until runTalvo has returned, because the result is produced before this scope
  // ends.
  const talvo::testing::TempDir home;
  talvo::testing::RunOptions options;
  // The working directory and HOME are the same empty directory, so anything looked up relative to
  // either finds nothing.
  options.directory = home.path();
  options.env["HOME"] = home.path();
  options.unsetEnv = {"FORGEJO_TOKEN", "MATRIX_TOKEN", "MATRIX_BOT_TOKEN", "MATRIX_SYNC_TOKEN", "SOURCEBOT_TOKEN",
                      "TALVO_CREDENTIALS_PATH"};
  // Each call gets its own fresh directory, so cases in a loop cannot see files left by an earlier
  // run.
  return runTalvo(args, options);
}

// This is a plain substring match on fragments of the parser's messages. "arg(s), received" covers
// both "accepts 1 arg(s), received 0" and "accepts between 1 and 2 arg(s), received 3".
bool hasParsingError(const std::string& err) {
  for (const char* problem : {"unknown command", "unknown flag", "unknown shorthand flag", "flag needs an argument",
                              "invalid argument", "bad flag syntax", "arg(s), received"}) {
    if (contains(err, problem)) return true;
  }
  return false;
}

// Each case is a command that is found but fails on its arguments or flags. The expected result is
// exit status 1, nothing on stdout, and stderr holding the error, then the usage block, then the
// message again.
TEST(Binary, CommandErrorsShowMessageUsageAndMessageAgain) {
  struct Case {
    Words args;
    std::string message;
    std::string useLine;
  };
  const Case cases[] = {
      {{"agent", "opened-pr"}, "accepts 1 arg(s), received 0", "talvo agent opened-pr <pr> [flags]"},
      {{"comment", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3", "talvo comment [repo] <issue> [flags]"},
      {{"issue", "view"}, "accepts between 1 and 2 arg(s), received 0", "talvo issue view [repo] <issue> [flags]"},
      {{"codesearch", "repos", "extra"}, "unknown command \"extra\" for \"talvo codesearch repos\"",
       "talvo codesearch repos [flags]"},
      {{"codesearch", "search"}, "accepts 1 arg(s), received 0", "talvo codesearch search <query> [flags]"},
      {{"ci", "workflow", "run"}, "accepts 1 arg(s), received 0", "talvo ci workflow run <workflow-file> [flags]"},
      {{"matrix-send", "a", "b"}, "accepts 1 arg(s), received 2", "talvo matrix-send <room-id> [flags]"},
      {{"agent", "done", "--relay", "x"}, "unknown flag: --relay", "talvo agent done [flags]"},
      {{"agent", "slot-info", "--repo", "x"}, "unknown flag: --repo", "talvo agent slot-info [flags]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = runIsolated(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // Only the start is fixed: the Error line, then "Usage:" with the command's use line. Whatever
    // follows, such as flag lists, varies by command and is left unchecked here.
    EXPECT_TRUE(startsWith(result.err, "Error: " + c.message + "\nUsage:\n  " + c.useLine + "\n")) << result.err;
    // The message is printed a second time after a blank line, so it is checked both at the head
    // and at the tail of stderr.
    EXPECT_TRUE(endsWith(result.err, "\n\n" + c.message + "\n")) << result.err;
  }
}

// Words that match no top-level command fail before any command is resolved. The suggestions, when
// present, are part of the message itself, so they also appear twice.
TEST(Binary, UnknownTopLevelWordsAreRejectedWithSuggestions) {
  struct Case {
    Words args;
    std::string message;
  };
  const Case cases[] = {
      {{"workflow", "list"}, "unknown command \"workflow\" for \"talvo\""},  // only under ci
      {{"agnet"}, "unknown command \"agnet\" for \"talvo\"\n\nDid you mean this?\n\tagent\n"},
      {{"matrix-", "!room"},
       "unknown command \"matrix-\" for \"talvo\"\n\nDid you mean this?\n\tmatrix\n\tmatrix-read\n\tmatrix-send\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = runIsolated(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // Exact equality here: an unknown root word prints a "Run 'talvo --help'" hint where a
    // resolved command would print its usage block.
    EXPECT_EQ(result.err, "Error: " + c.message + "\nRun 'talvo --help' for usage.\n" + c.message + "\n");
  }
}

// A case with an empty begins passes startsWith trivially, so for those cases only the mentions
// are checked. {"ci", "no-such-thing"} shows that an unknown word under a group prints the group's
// help with status 0 rather than an error.
TEST(Binary, HelpGoesToStandardOutput) {
  struct Case {
    Words args;
    std::string begins;   // the start of the help text
    Words mentions;       // lines it holds
  };
  const Case cases[] = {
      {{},
       "TORV talvo monorepo toolkit\n\nUsage:\n  talvo [command]\n\nAvailable Commands:\n",
       {"\n  agent       Agent session utilities (relay registration, wakeup listener)\n",
        "\n  completion  Generate the autocompletion script for the specified shell\n",
        "\n  help        Help about any command\n", "\n  matrix-send Send a message to a Matrix room\n",
        "\n  -h, --help   help for talvo\n"}},
      {{"ci"},
       "Interact with Forgejo Actions CI\n\nUsage:\n  talvo ci [command]\n\nAvailable Commands:\n",
       {"\n  logs        View Forgejo Actions run/task logs\n", "\n  workflow    Manage Forgejo Actions workflows\n",
        "\nUse \"talvo ci [command] --help\" for more information about a command.\n"}},
      {{"ci", "no-such-thing"}, "Interact with Forgejo Actions CI\n\nUsage:\n  talvo ci [command]\n", {}},
      {{"ci", "workflow"}, "Manage Forgejo Actions workflows\n\nUsage:\n  talvo ci workflow [command]\n",
       {"\n  list        List all workflows in the repo\n"}},
      {{"agent", "done", "--help"}, "", {"\nUsage:\n  talvo agent done [flags]\n", "  -h, --help"}},
      {{"agent", "opened-pr", "-h"}, "", {"\nUsage:\n  talvo agent opened-pr <pr> [flags]\n"}},
      {{"help", "codesearch", "search"}, "", {"\nUsage:\n  talvo codesearch search <query> [flags]\n"}},
      {{"codesearch", "search", "--help"}, "", {"\nGlobal Flags:\n      --host string"}},
      {{"codesearch", "--help"}, "", {"\nFlags:\n  -h, --help  ", "\n      --host string"}},
      // Parsing the relay flags succeeds; help then wins without running anything.
      {{"agent", "register", "--relay", "http://127.0.0.1:9", "--all", "--help"}, "", {"\n      --relay string"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto result = runIsolated(c.args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(startsWith(result.out, c.begins)) << result.out;
    // Each mention is searched anywhere in stdout, so the order of sections is not checked.
    for (const auto& line : c.mentions) EXPECT_TRUE(contains(result.out, line)) << line << "\n---\n" << result.out;
  }
}

TEST(Binary, RelayFlagsBelongToTheThreeRelayCommandsOnly) {
  const Words relayFlags{"--relay", "--repo", "--issue", "--branch", "--all", "--url"};
  for (const std::string command : {"wakeup", "register", "deregister"}) {
    const auto help = runIsolated({"agent", command, "--help"});
    // The six leading spaces match a long-only flag line with no shorthand column. The trailing
    // space keeps, for example, "--repo" from matching a longer flag name.
    for (const auto& flag : relayFlags) EXPECT_TRUE(contains(help.out, "      " + flag + " ")) << command << flag;
  }
  for (const std::string command : {"slot-info", "done", "opened-pr"}) {
    const auto help = runIsolated({"agent", command, "--help"});
    // Only stdout is searched, since help output goes to stdout.
    EXPECT_FALSE(contains(help.out, "--relay")) << command;
  }
  // The agent group's own help must not list the relay flags either.
  EXPECT_FALSE(contains(runIsolated({"agent", "--help"}).out, "--relay"));
}

TEST(Binary, FlagsInheritedOrOwnAreAcceptedWhereverTheyStand) {
  // These get past parsing and fail later (no token here); only parsing is checked.
  const Words cases[] = {
      {"codesearch", "search", "q", "--host", "127.0.0.1:9"},
      {"codesearch", "--host", "127.0.0.1:9", "search", "q"},
      {"codesearch", "repos", "--host=127.0.0.1:9"},
      {"ci", "logs", "--host", "127.0.0.1:9"},
      {"ci", "workflow", "list", "--host", "127.0.0.1:9"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const auto result = runIsolated(args);
    EXPECT_FALSE(hasParsingError(result.err)) << result.err;
    // stderr holding both a usage block and "[command]" would mean a group's usage was printed,
    // that is, the words never resolved to the leaf.
    EXPECT_FALSE(contains(result.err, "\nUsage:\n") && contains(result.err, "[command]")) << result.err;
  }
}

}  // namespace
