#pragma once
// Threads that a dispatcher starts for work that must not hold up the request that caused
// it (queue drains). Finished threads are joined as new ones start; the destructor joins
// every thread still running, so none outlives its owner.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>

namespace talvo::dispatcher {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks() { waitAll(); }
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  void start(std::function<void()> work);
  // Joins every task started so far (tasks they start meanwhile included).
  void waitAll();

 private:
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
};

}  // namespace talvo::dispatcher
