#pragma once
// Runs the real talvo binary (or any program) for a test and collects what it printed.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvo::testing {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string directory;                        // working directory; empty: the current one
  std::map<std::string, std::string> env;        // set (or, with an empty optional, unset) on top of ours
  std::vector<std::string> unsetEnv;            // removed from the environment
  std::optional<std::string> input;             // standard input
};

// Runs `talvo <args>` and waits for it.
RunResult runTalvo(const std::vector<std::string>& args, const RunOptions& options = {});

// Path of the talvo binary under test.
std::string talvoBinary();

// A fresh directory under /tmp, removed when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace talvo::testing
