// Command lines through execute(): finding the command, flag forms, argument rules and the
// failure output.

#include "demo_tree.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace talvo::cli::testing {
namespace {

using Words = std::vector<std::string>;

// Each case uses a fresh tree and must reach "app remote add" with status 0 and empty stderr
// before its own check runs.
TEST(FlagParsing, AcceptsGoFlagForms) {
  struct Case {
    Words args;
    std::function<void(const DemoTree&)> check;
  };
  const Case cases[] = {
      {{"remote", "add", "o", "u", "--port", "8080"}, [](const DemoTree& t) { EXPECT_EQ(t.add.port, 8080); }},
      {{"remote", "add", "--port=0x10", "o", "u"}, [](const DemoTree& t) { EXPECT_EQ(t.add.port, 16); }},
      {{"remote", "add", "o", "u", "--max-size", "1_000"}, [](const DemoTree& t) { EXPECT_EQ(t.add.maxSize, 1000); }},
      // A value is taken even when it looks like a flag.
      {{"remote", "add", "--port", "-5", "o", "u"}, [](const DemoTree& t) { EXPECT_EQ(t.add.port, -5); }},
      {{"remote", "add", "o", "--all", "u"}, [](const DemoTree& t) { EXPECT_TRUE(t.add.all); }},
      {{"remote", "add", "o", "u", "--verify=false"}, [](const DemoTree& t) { EXPECT_FALSE(t.add.verify); }},
      {{"remote", "add", "o", "u", "--all=0"}, [](const DemoTree& t) { EXPECT_FALSE(t.add.all); }},
      {{"remote", "add", "o", "u", "--label", "a,b", "--label=c"},
       [](const DemoTree& t) { EXPECT_EQ(t.add.labels, (Words{"a,b", "c"})); }},
      {{"remote", "add", "o", "u", "--name="}, [](const DemoTree& t) { EXPECT_EQ(t.add.name, ""); }},
      {{"remote", "add", "o", "u", "--name", "x y"}, [](const DemoTree& t) { EXPECT_EQ(t.add.name, "x y"); }},
      {{"remote", "add", "--", "--port", "-x"}, [](const DemoTree& t) { EXPECT_EQ(t.ranArgs, (Words{"--port", "-x"})); }},
      {{"remote", "add", "-", "u"}, [](const DemoTree& t) { EXPECT_EQ(t.ranArgs, (Words{"-", "u"})); }},
      // The root's persistent flag reaches the leaf wherever it stands, even before the command words.
      {{"--host", "h", "remote", "add", "o", "u"}, [](const DemoTree& t) { EXPECT_EQ(t.host, "h"); }},
      {{"remote", "--host", "h", "add", "o", "u"}, [](const DemoTree& t) { EXPECT_EQ(t.host, "h"); }},
      {{"remote", "add", "o", "u", "--host=h"}, [](const DemoTree& t) { EXPECT_EQ(t.host, "h"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    DemoTree tree;
    const auto outcome = tree.run(c.args);
    // ASSERT returns from the whole test body, so a failing case stops the cases after it.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(tree.ranPath, "app remote add");
    c.check(tree);
  }
}

TEST(FlagParsing, RecordsWhichFlagsWereGiven) {
  DemoTree tree;
  ASSERT_EQ(tree.run({"remote", "add", "o", "u"}).status, 0);
  // Without --port, the default 18081 from the constructor is in place.
  EXPECT_EQ(tree.add.port, 18081);
  EXPECT_FALSE(tree.portChanged);
  EXPECT_FALSE(tree.hostChanged);
  EXPECT_EQ(tree.ranArgs, (Words{"o", "u"}));

  DemoTree given;
  ASSERT_EQ(given.run({"--host", "h.example", "remote", "add", "o", "u", "--port", "18081"}).status, 0);
  EXPECT_TRUE(given.portChanged);  // given, even though equal to the default
  EXPECT_TRUE(given.hostChanged);
}

// Every case must fail before the run function is reached, with status 1 and stderr starting with
// the Error line, containing a usage block, and ending with the message repeated.
TEST(FlagParsing, ReportsBadFlagsWithTheCommandUsage) {
  struct Case {
    Words args;
    std::string message;
  };
  const Case cases[] = {
      {{"remote", "add", "o", "u", "--relay", "x"}, "unknown flag: --relay"},
      {{"remote", "add", "o", "u", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"remote", "add", "o", "u", "-hx"}, "unknown shorthand flag: 'x' in -x"},
      {{"remote", "add", "o", "u", "--port"}, "flag needs an argument: --port"},
      {{"remote", "add", "o", "u", "---port", "1"}, "bad flag syntax: ---port"},
      {{"remote", "add", "o", "u", "--port", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--port\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"remote", "add", "o", "u", "--port", " 7"},
       "invalid argument \" 7\" for \"--port\" flag: strconv.ParseInt: parsing \" 7\": invalid syntax"},
      {{"remote", "add", "o", "u", "--all=yes"},
       "invalid argument \"yes\" for \"--all\" flag: strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {{"remote", "add", "o", "u", "--help=maybe"},
       "invalid argument \"maybe\" for \"-h, --help\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      // Local flags of one command do not reach another.
      {{"status", "--port", "1"}, "unknown flag: --port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    DemoTree tree;
    const auto outcome = tree.run(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_FALSE(tree.ran);
    EXPECT_EQ(outcome.out, "");
    // If stderr had no newline, find returns npos, and npos + 1 wraps to 0. The substring is then
    // empty and the comparison fails instead of throwing.
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1), "Error: " + c.message + "\n");
    EXPECT_NE(outcome.err.find("\nUsage:\n"), std::string::npos);
    const std::string tail = "\n\n" + c.message + "\n";
    // The size check guards the substr below, which would throw when the tail is longer than
    // stderr.
    ASSERT_GE(outcome.err.size(), tail.size());
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - tail.size()), tail);
  }
}

// Failure output is compared exactly: the Error line, the failing command's full usageText, then
// the message again.
TEST(FailureOutput, ShowsMessageUsageAndMessageAgain) {
  struct Case {
    Words args;
    std::string message;
    std::string usageOf;  // the failing command
  };
  const Case cases[] = {
      {{"remote", "add", "o"}, "accepts 2 arg(s), received 1", "app remote add"},
      {{"range", "a", "b", "c"}, "accepts between 1 and 2 arg(s), received 3", "app range"},
      {{"range"}, "accepts between 1 and 2 arg(s), received 0", "app range"},
      {{"status", "extra"}, "unknown command \"extra\" for \"app status\"", "app status"},
      {{"remote", "fails"}, "remote is gone", "app remote fails"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    DemoTree tree;
    const auto outcome = tree.run(c.args);
    // command() throws if a case names a path that does not exist.
    const Command& failing = tree.command(c.usageOf);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: " + c.message + "\n" + failing.usageText() + "\n" + c.message + "\n");
  }
}

TEST(FindingCommands, UnknownRootWordSuggestsSimilarNames) {
  struct Case {
    Words args;
    std::string word;  // the one reported
    std::string suggestions;
  };
  const Case cases[] = {
      {{"remot"}, "remot", "\n\nDid you mean this?\n\tremote\n"},
      {{"REMOTE"}, "REMOTE", "\n\nDid you mean this?\n\tremote\n"},  // case is ignored
      {{"sta"}, "sta", "\n\nDid you mean this?\n\tstatus\n"},        // a prefix, three edits away
      {{"rangee", "x"}, "rangee", "\n\nDid you mean this?\n\trange\n"},
      {{"r"}, "r", "\n\nDid you mean this?\n\trange\n\tremote\n"},
      {{"xyzzy"}, "xyzzy", ""},
      {{"hlp"}, "hlp", ""},                // the built-in help is never suggested
      {{"environmen"}, "environmen", ""},  // nor a topic that cannot run
      {{"--host", "h", "nope", "--all"}, "nope", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    DemoTree tree;
    const auto outcome = tree.run(c.args);
    // The suggestions are part of the message, so they appear in both copies.
    const std::string message = "unknown command \"" + c.word + "\" for \"app\"" + c.suggestions;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Error: " + message + "\nRun 'app --help' for usage.\n" + message + "\n");
  }
}

// Each case must print exactly the help of the named command on stdout, with status 0, empty
// stderr and no run.
TEST(FindingCommands, GroupsShowTheirHelpAndHelpWinsOverArgumentRules) {
  struct Case {
    Words args;
    std::string helpOf;
  };
  const Case cases[] = {
      {{}, "app"},
      {{"remote"}, "app remote"},
      {{"remote", "bogus", "words"}, "app remote"},
      {{"remote", "--host", "h"}, "app remote"},
      {{"remote", "add", "--help"}, "app remote add"},
      {{"remote", "add", "o", "-h", "u", "v"}, "app remote add"},
      {{"remote", "--help", "add"}, "app remote add"},
      {{"-h", "remote"}, "app remote"},
      {{"status", "extra", "--help"}, "app status"},
      {{"completion"}, "app completion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    DemoTree tree;
    const auto outcome = tree.run(c.args);
    const Command& shown = tree.command(c.helpOf);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out, shown.helpText());
    EXPECT_FALSE(tree.ran);
  }
}

}  // namespace
}  // namespace talvo::cli::testing
