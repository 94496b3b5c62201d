#pragma once
// The one-shot request to shut the wakeup listener down: made by the signal waiter on the
// first SIGINT/SIGTERM (or directly by an in-process caller); later requests change nothing.

#include <condition_variable>
#include <mutex>

namespace talvo::agent {

class StopRequest {
 public:
  // Asks for a shutdown; returns true only for the first request.
  bool request() {
    std::lock_guard lock(mu_);
    if (requested_) return false;
    requested_ = true;
    cv_.notify_all();
    return true;
  }
  // The run is over: waiters give up.
  void finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    cv_.notify_all();
  }
  // Blocks until a request (true) or the end of the run (false).
  bool wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return requested_ || finished_; });
    return requested_;
  }
  bool requested() {
    std::lock_guard lock(mu_);
    return requested_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool requested_ = false;
  bool finished_ = false;
};

}  // namespace talvo::agent
