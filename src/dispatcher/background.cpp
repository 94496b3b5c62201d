/*
 * Runs each piece of work on its own thread and keeps it in tasks_ until it is joined. start moves
 * threads whose done flag is set out of the list under the lock, then joins them after the lock is
 * released. waitAll swaps out the whole list and joins it, looping until no new tasks remain.
 */
#include "dispatcher/background.hpp"

namespace talvo::dispatcher {

void BackgroundTasks::start(std::function<void()> work) {
  std::list<Task> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{std::thread([work = std::move(work), done] {
                            work();
                            done->store(true);
                          }),
                          done});
  }
  for (auto& task : finished) task.thread.join();
}

void BackgroundTasks::waitAll() {
  for (;;) {
    std::list<Task> running;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) return;
      running.swap(tasks_);
    }
    for (auto& task : running) task.thread.join();
  }
}

}  // namespace talvo::dispatcher
