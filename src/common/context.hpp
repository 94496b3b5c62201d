#pragma once
// A cancellation signal shared between a background loop and whoever stops it.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace talvo {

class Context {
 public:
  Context() : state_(std::make_shared<State>()) {}

  // A context that is never cancelled (copies share the same signal).
  static Context background() { return Context(); }

  void cancel() const {
    std::lock_guard lock(state_->mu);
    state_->cancelled = true;
    state_->cv.notify_all();
  }
  bool done() const {
    std::lock_guard lock(state_->mu);
    return state_->cancelled;
  }
  // Sleeps for `duration` or until cancelled; returns true when cancelled.
  template <class Rep, class Period>
  bool waitFor(std::chrono::duration<Rep, Period> duration) const {
    std::unique_lock lock(state_->mu);
    return state_->cv.wait_for(lock, duration, [&] { return state_->cancelled; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace talvo
