/*
 * Forks a child that points standard input and output at /dev/null and standard error at a file in
 * a private temporary directory, adjusts the environment, and execs the talvo binary, while the
 * parent keeps only the pid. `wait` polls `waitpid` without blocking and caches the exit code.
 * `waitForErr` and the destructor both depend on that cache. `err` rereads the whole file on each
 * call, so `waitForErr` sees output as the child writes it.
 */
#pragma once
// A talvo process running in the background for a test: output to files, signals on
// demand, and killed at the end if it is still running.

#include "support/run_talvo.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace talvo::testing {

class SpawnedTalvo {
 public:
  // `dir_` is declared before `errPath_`, so it is built first and `errPath_` can use it. Swapping
  // the two fields would read an unbuilt directory. A failed fork throws before any child exists.
  SpawnedTalvo(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               const std::vector<std::string>& unsetEnv)
      : errPath_(dir_.file("stderr")) {
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // Child side: if `execv` fails, `_exit(127)` ends it without running the parent's destructors,
    // and `wait` then reports 127.
    if (pid_ == 0) {
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(err, 2);
      // Names are unset before the set values are applied, so a name in both lists ends up set.
      for (const auto& name : unsetEnv) ::unsetenv(name.c_str());
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<std::string> argv{talvoBinary()};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      // `execv` needs mutable `char*`. The pointers stay valid because `argv` is not changed after
      // this loop.
      for (auto& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
  }
  // Kills and reaps only while no exit code is cached. Once `wait` has stored one, the pid is
  // already reaped.
  ~SpawnedTalvo() {
    if (!exitCode_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void signal(int sig) const { ::kill(pid_, sig); }

  // The exit status, or nothing when the process is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitCode_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        // A death by signal is encoded as 128 plus the signal number, so SIGKILL (9) gives 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      // With a zero timeout the loop still makes one non-blocking check before giving up.
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitCode_;
  }

  std::string err() const {
    std::ifstream in(errPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until standard error holds `fragment`.
  bool waitForErr(const std::string& fragment, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (err().find(fragment) == std::string::npos) {
      // On the deadline or on process exit, stderr is read once more, so output written just
      // before exit still counts.
      if (std::chrono::steady_clock::now() > deadline || wait(std::chrono::milliseconds(0))) {
        return err().find(fragment) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  TempDir dir_;
  std::string errPath_;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

}  // namespace talvo::testing
