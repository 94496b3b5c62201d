#pragma once
// Where the wakeup listener writes: WAKEUP lines to the log file (or standard output), and
// progress messages to standard error. Background threads may outlive a run (the Matrix
// long poll is not cancellable), so both sinks can be closed: later writes are dropped.

#include "common/error.hpp"

#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace talvo::agent {

// Opens the wakeup log for appending, creating it with mode 0600. The default path lies in
// the shared /tmp and the lines carry tokens, so a symbolic link or a file owned by another
// user is refused, and an existing file readable by others is narrowed to 0600.
Result<int> openWakeupLog(const std::string& path);

class WakeupOutput {
 public:
  // `owned`: the descriptor is closed by close() / the destructor.
  WakeupOutput(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~WakeupOutput() { close(); }
  WakeupOutput(const WakeupOutput&) = delete;
  WakeupOutput& operator=(const WakeupOutput&) = delete;

  // "WAKEUP " + json + "\n" in one unbuffered write, so a line-buffered tail sees it at once.
  void writeLine(std::string_view json);
  void close();

 private:
  std::shared_mutex mu_;  // shared for writes, exclusive for close
  int fd_;
  bool owned_;
};

class ProgressWriter {
 public:
  explicit ProgressWriter(std::ostream& stream) : stream_(&stream) {}
  void print(std::string_view text);
  void close();

 private:
  std::mutex mu_;
  std::ostream* stream_;
};

}  // namespace talvo::agent
