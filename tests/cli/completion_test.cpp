// Shell completion: the candidates the hidden request command gives, and the bash script
// run for real in bash.

#include "cli/builtins.hpp"
#include "demo_tree.hpp"

#include "common/process.hpp"
#include "support/run_talvo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace talvo::cli::testing {
namespace {

using Words = std::vector<std::string>;

// completionCandidates is called directly on the tree. The expected lists are sorted and leave out
// the help topic "environment" and the hidden "fails" under remote.
TEST(CompletionCandidates, CommandsAndFlagsOfTheResolvedCommand) {
  struct Case {
    Words words;  // the last one is being typed
    Words candidates;
  };
  const Case cases[] = {
      {{}, {"completion", "help", "range", "remote", "status"}},
      {{""}, {"completion", "help", "range", "remote", "status"}},
      {{"\"\""}, {"completion", "help", "range", "remote", "status"}},
      {{"re"}, {"remote"}},
      {{"remote", ""}, {"add", "prune-everything"}},
      {{"--host", "h", "remote", "p"}, {"prune-everything"}},
      {{"remote", "add", "--p"}, {"--port"}},
      {{"remote", "add", "-"},
       {"--all", "--help", "-h", "--host", "--label", "--max-size", "--name", "--port", "--verify"}},
      {{"remote", "add", "o", "--h"}, {"--help", "--host"}},
      {{"help", "re"}, {"remote"}},
      {{"help", "remote", ""}, {"add", "prune-everything"}},
      {{"completion", "b"}, {"bash"}},
      // A flag's value, or anything after "--": nothing, so the shell offers files.
      {{"remote", "add", "--port", ""}, {}},
      {{"remote", "add", "--port="}, {}},
      {{"remote", "add", "--", "-"}, {}},
      {{"remote", "add", "o", ""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    DemoTree tree;
    // The demo tree defines no help or completion commands itself. They are added here so they
    // appear among the root candidates.
    addBuiltinCommands(tree.root);
    EXPECT_EQ(completionCandidates(tree.root, c.words), c.candidates);
  }
}

// Through execute, the hidden request command takes the remaining words as they are and prints one
// candidate per line. "--help" is completed rather than acted on.
TEST(CompletionCandidates, RequestCommandTakesRawWords) {
  DemoTree tree;
  const auto outcome = tree.run({"__complete", "remote", "add", "--p"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "--port\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(tree.run({"__complete", "remote", "--help"}).out, "--help\n");
}

// Sources the bash script, fills COMP_WORDS/COMP_CWORD as bash would and prints COMPREPLY.
Words bashCompletion(const std::string& script, const Words& words) {
  std::string assign = "COMP_WORDS=(";
  // Each word is single-quoted so that an empty word, or one holding "=", stays one array element.
  for (const auto& word : words) assign += "'" + word + "' ";
  assign += ")";
  // COMP_CWORD is the index of the last word, the one being typed: three words give COMP_CWORD=2.
  const std::string program = "source '" + script + "'\n" + assign + "\nCOMP_CWORD=" +
                              std::to_string(words.size() - 1) +
                              "\n__talvo_complete\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
  process::Options options;
  // --norc and --noprofile keep the user's startup files from defining completion functions or
  // options that could change the reply.
  options.argv = {"bash", "--norc", "--noprofile", "-c", program};
  auto outcome = process::run(options);
  // A failure to start bash and a nonzero exit are both reported as test failures. The empty list
  // returned then is only a placeholder for the caller.
  if (!outcome || !outcome->success()) {
    ADD_FAILURE() << "bash failed: " << (outcome ? outcome->err : outcome.error().message());
    return {};
  }
  Words lines;
  std::string line;
  std::istringstream text(outcome->out);
  // Empty lines are dropped because printf '%s\n' with an empty COMPREPLY still prints a single
  // newline.
  while (std::getline(text, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(CompletionScripts, BashCompletesCommandsAndFlags) {
  const talvo::testing::TempDir dir;
  // The script comes from the real binary, so this tests what users would source.
  const auto generated = talvo::testing::runTalvo({"completion", "bash"});
  ASSERT_EQ(generated.exitCode, 0) << generated.err;
  const std::string script = dir.file("talvo.bash");
  // The temporary stream is flushed and closed at the end of this statement, before bash reads the
  // file.
  std::ofstream(script) << generated.out;

  const std::string talvo = talvo::testing::talvoBinary();
  struct Case {
    Words words;
    Words reply;
  };
  // Each word list starts with the binary's path, just as COMP_WORDS[0] holds the program name in
  // bash.
  const Case cases[] = {
      {{talvo, "ag"}, {"agent"}},
      {{talvo, "agent", "op"}, {"opened-pr"}},
      {{talvo, "ci", ""}, {"logs", "workflow"}},
      {{talvo, "ci", "workflow", "l"}, {"list"}},
      {{talvo, "codesearch", "search", "--ho"}, {"--host"}},
      {{talvo, "codesearch", "--host", "127.0.0.1", "s"}, {"search"}},
      {{talvo, "completion", "z"}, {"zsh"}},
      // Bash splits "--host=s" at "="; the script joins it again, so "s" is a value, not a command.
      {{talvo, "codesearch", "--host", "=", "s"}, {}},
      {{talvo, "nothing-like-this"}, {}},
  };
  for (const auto& c : cases) {
    // The trace leaves out the binary path, which changes between machines.
    SCOPED_TRACE(::testing::PrintToString(Words(c.words.begin() + 1, c.words.end())));
    EXPECT_EQ(bashCompletion(script, c.words), c.reply);
  }
}

TEST(CompletionScripts, EveryShellGetsAScriptThatAsksTalvo) {
  // Only two facts are checked: each script calls back into the hidden request command, and it
  // names the program.
  for (const std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    const auto generated = talvo::testing::runTalvo({"completion", shell});
    EXPECT_EQ(generated.exitCode, 0);
    EXPECT_EQ(generated.err, "");
    EXPECT_NE(generated.out.find("__complete"), std::string::npos);
    EXPECT_NE(generated.out.find("talvo"), std::string::npos);
  }
  const auto unknown = talvo::testing::runTalvo({"completion", "tcsh"});
  EXPECT_EQ(unknown.exitCode, 0);  // a group with an unknown word shows its help
  EXPECT_NE(unknown.out.find("powershell"), std::string::npos);
}

}  // namespace
}  // namespace talvo::cli::testing
