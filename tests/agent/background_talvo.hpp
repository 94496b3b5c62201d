#pragma once
// The real talvo binary running in the background (for the long-running `agent wakeup`):
// its output goes to files that tests read while it runs; it is killed if still running
// when the object goes.

#include "support/run_talvo.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace talvo::testing {

class BackgroundTalvo {
 public:
  BackgroundTalvo(const std::vector<std::string>& args, const RunOptions& options);
  ~BackgroundTalvo();
  BackgroundTalvo(const BackgroundTalvo&) = delete;
  BackgroundTalvo& operator=(const BackgroundTalvo&) = delete;

  std::string out() const;
  std::string err() const;
  // Waits until standard error contains `text`; false if the process ended first or time ran out.
  bool waitForErr(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool running();
  void signal(int signal);
  // The exit code (128 + signal when killed), or empty when still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// A TCP port on which nothing listens right now.
int freePort();
// True when `port` can be bound on all interfaces right now.
bool portIsFree(int port);

}  // namespace talvo::testing
