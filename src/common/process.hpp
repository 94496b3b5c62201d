#pragma once
// Runs a program from argv without a shell: standard output and error captured separately,
// combined, passed through or discarded; standard input fed from memory, inherited or empty.

#include "common/error.hpp"

#include <optional>
#include <string>
#include <vector>

namespace talvo::process {

enum class Stream {
  Capture,   // collected into the result
  Inherit,   // passed through to this process's own stream
  Discard,   // /dev/null
  ToStdout,  // standard error only: captured together with standard output
};

struct Options {
  std::vector<std::string> argv;           // argv[0] is looked up on PATH when it has no "/"
  std::optional<std::string> input;        // fed to standard input; empty optional: /dev/null
  bool inheritInput = false;               // pass this process's standard input through instead
  Stream out = Stream::Capture;
  Stream err = Stream::Capture;
  std::string directory;                   // working directory; empty: the current one
};

struct Outcome {
  int exitCode = 0;     // meaningful when signal == 0
  int signal = 0;       // the signal that ended the child, or 0
  std::string out;      // captured standard output (with standard error when ToStdout)
  std::string err;      // captured standard error

  bool success() const { return signal == 0 && exitCode == 0; }
  // "exit status N" or "signal: killed", as a failed run is described.
  Error failure() const;
};

// Starts the program and waits for it. The error side is only for a program that could not
// be started ("exec: \"x\": executable file not found in $PATH"); a non-zero exit is an
// Outcome whose success() is false.
Result<Outcome> run(const Options& options);

// run() folded into one result: the outcome on success, otherwise the start error or
// Outcome::failure(). `outcome`, when given, receives the outcome either way.
Result<Outcome> runChecked(const Options& options, Outcome* outcome = nullptr);

// Looks a program up on PATH like a shell would; empty when not found.
std::string lookPath(const std::string& name);

}  // namespace talvo::process
