/*
 * Tests talvo::process::run and runChecked by starting real programs, mostly through sh -c via
 * shell. The cases cover separate and merged capture of stdout and stderr, and discarded and
 * inherited streams. They also cover feeding standard input larger than a pipe buffer, exit codes
 * and signals with their failure messages, and start errors for missing programs and directories.
 * The last test checks that the child runs in the requested directory with SIGPIPE at its default.
 */
#include "common/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using talvo::process::Options;
using talvo::process::run;
using talvo::process::runChecked;
using talvo::process::Stream;

Options shell(const std::string& script) {
  Options options;
  options.argv = {"sh", "-c", script};
  return options;
}

TEST(Process, CapturesOutputsSeparatelyAndExitStatus) {
  auto outcome = run(shell("echo out; echo err >&2; exit 3"));
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_EQ(outcome->out, "out\n");
  EXPECT_EQ(outcome->err, "err\n");
  EXPECT_EQ(outcome->exitCode, 3);
  EXPECT_FALSE(outcome->success());
  // A non-zero exit still counts as a completed run, not an error; failure() turns it into a
  // message.
  EXPECT_EQ(outcome->failure().message(), "exit status 3");

  talvo::process::Outcome seen;
  // runChecked returns the failure as an error but still fills the Outcome passed by pointer with
  // the captured output.
  auto checked = runChecked(shell("echo partial; exit 3"), &seen);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "exit status 3");
  EXPECT_EQ(seen.out, "partial\n");
}

TEST(Process, CombinedDiscardedAndInheritedStreams) {
  Options combined = shell("echo a; echo b >&2; echo c");
  // ToStdout sends stderr into the stdout capture, so the order follows the writes and err stays
  // empty.
  combined.err = Stream::ToStdout;
  auto outcome = run(combined);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->out, "a\nb\nc\n");
  EXPECT_EQ(outcome->err, "");

  Options discarded = shell("echo a; echo b >&2");
  discarded.out = Stream::Discard;
  discarded.err = Stream::Discard;
  outcome = run(discarded);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->out + outcome->err, "");

  // Inherited output goes to this process's own standard output: point it at a file.
  const std::string file = ::testing::TempDir() + "talvo-inherit-" + std::to_string(::getpid());
  // Pending stdio output is flushed first so it is not written into the temporary file after the
  // descriptor swap.
  std::fflush(stdout);
  // A copy of descriptor 1 is kept so it can be put back after the run.
  const int saved = ::dup(1);
  FILE* sink = std::fopen(file.c_str(), "w");
  ASSERT_NE(sink, nullptr);
  ::dup2(::fileno(sink), 1);
  Options inherited = shell("echo inherited; echo err >&2");
  inherited.out = Stream::Inherit;
  // With out inherited and err sent to stdout, both lines land in the file and nothing is
  // captured.
  inherited.err = Stream::ToStdout;
  outcome = run(inherited);
  ::dup2(saved, 1);
  ::close(saved);
  std::fclose(sink);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->out, "");
  std::ifstream in(file);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "inherited\nerr\n");
  std::remove(file.c_str());
}

TEST(Process, FeedsInputLargerThanAPipe) {
  std::string input;
  // This builds at least 1 MiB of numbered lines, a size past a pipe's buffer.
  for (int i = 0; input.size() < (1u << 20); ++i) input += "line " + std::to_string(i) + "\n";
  Options cat;
  cat.argv = {"cat"};
  cat.input = input;
  auto outcome = run(cat);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->success());
  EXPECT_EQ(outcome->out.size(), input.size());
  // EXPECT_TRUE with == reports a mismatch without printing both megabyte strings.
  EXPECT_TRUE(outcome->out == input);

  // No input: standard input is empty, not this process's.
  Options empty;
  empty.argv = {"cat"};
  outcome = run(empty);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->out, "");

  // A child that never reads its input: no fatal SIGPIPE here, the run still succeeds.
  Options ignoring;
  // true exits without reading its input; the run must still report success.
  ignoring.argv = {"true"};
  ignoring.input = input;
  outcome = run(ignoring);
  ASSERT_TRUE(outcome) << outcome.error().message();
  EXPECT_TRUE(outcome->success());
}

TEST(Process, SignalsAndStartFailures) {
  // $$ is the shell's own pid, so the shell kills itself with SIGKILL.
  auto killed = run(shell("kill -9 $$"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->signal, 9);
  EXPECT_EQ(killed->failure().message(), "signal: killed");

  Options missing;
  missing.argv = {"nope"};
  auto result = run(missing);
  ASSERT_FALSE(result);
  // A bare name is looked up in PATH; an absolute path is not, so that error is reported as
  // fork/exec instead.
  EXPECT_EQ(result.error().message(), R"(exec: "nope": executable file not found in $PATH)");

  missing.argv = {"/nonexistent/talvo-tool"};
  result = run(missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "fork/exec /nonexistent/talvo-tool: no such file or directory");

  Options badDirectory = shell("pwd");
  badDirectory.directory = "/nonexistent/talvo-dir";
  result = run(badDirectory);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "chdir /nonexistent/talvo-dir: no such file or directory");
}

TEST(Process, RunsInTheGivenDirectoryWithDefaultSignals) {
  const std::string dir = std::filesystem::canonical(::testing::TempDir()).string();
  Options pwd;
  pwd.argv = {"pwd"};
  pwd.directory = dir;
  auto outcome = run(pwd);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->out, dir + "\n");

  // The child's SIGPIPE is at its default even though this process ignores it.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  Options awk;
  awk.argv = {"awk", "/SigIgn/ {print $2}", "/proc/self/status"};
  auto status = run(awk);
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(status);
  // SigIgn in awk's own /proc/self/status is a hex mask with bit n-1 set for each ignored signal
  // n; SIGPIPE's bit must be clear.
  const unsigned long ignored = std::stoul(status->out, nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u) << status->out;
}

}  // namespace
