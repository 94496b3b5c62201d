#pragma once
// The dispatcher: routes "/claude" requests from forge comments and Matrix messages to
// agent slots, queues them while every slot is busy, and keeps slots and queue in a state
// file across restarts.

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "dispatcher/background.hpp"
#include "dispatcher/commenter.hpp"
#include "dispatcher/state.hpp"
#include "dispatcher/wakeup_event.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvo::dispatcher {

// Bound on each identity probe and message POST to a slot.
inline constexpr std::chrono::seconds kSlotTimeout{5};
// Bodies of /wakeup and /broadcast are read up to this many bytes.
inline constexpr std::size_t kEventBodyLimit = 65536;
inline constexpr const char* kNoInstructions = "(no specific instructions)";

struct claudeCommand {
  std::string intent;
  bool stop = false;
  bool found = false;
};
claudeCommand parseClaudeCommand(std::string_view comment);

class Dispatcher {
 public:
  Dispatcher(std::string repo, std::string selfURL, std::string relayURL, std::string matrixBotToken,
             const std::vector<SlotConfig>& slots, std::shared_ptr<ForgejoCommenter> commenter, std::string stateFile);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Slot I/O and persistence.
  std::string dispatchMsg(const std::string& intent, const std::string& slotName, const wakeupEvent& event) const;
  std::shared_ptr<ForgejoCommenter> commenterForSlot(const std::string& slotName) const;
  void save();
  void load();
  Result<void> verifySlotIdentity(const SlotConfig& slot) const;
  Result<void> postToSlot(const SlotConfig& slot, const std::string& body) const;

  // Routing.
  void HandleWakeup(const http::ServerRequest& request, http::ServerResponse& response);
  void handleIssueComment(const wakeupEvent& event);
  void handleMatrixMessage(const wakeupEvent& event);
  void handlePullRequestClosed(const wakeupEvent& event);
  void dispatchIssue(const std::string& intent, const wakeupEvent& event);
  void stopSlotForIssue(const std::string& repo, std::int64_t issue);
  void tryDrainQueue();
  // Runs tryDrainQueue on a thread of its own.
  void startDrain();

  // Endpoints.
  void Router(http::Server& server);
  void HandleSlotFree(const http::ServerRequest& request, http::ServerResponse& response);
  void HandleSlotOpenedPR(const http::ServerRequest& request, http::ServerResponse& response);
  void HandleSlots(const http::ServerRequest& request, http::ServerResponse& response);
  void HandleQueue(const http::ServerRequest& request, http::ServerResponse& response);
  void HandleBroadcast(const http::ServerRequest& request, http::ServerResponse& response);

  // Copies of the state, taken under the lock (views and tests).
  std::map<std::string, slotState> slotsSnapshot() const;
  std::vector<queuedWork> queueSnapshot() const;
  // Waits for every background drain started so far.
  void waitForBackground();

  const std::string& repo() const { return repo_; }
  const std::string& selfURL() const { return selfURL_; }
  const std::string& relayURL() const { return relayURL_; }

 private:
  dispatcherState snapshotForSave() const;

  std::string repo_;
  std::string selfURL_;
  std::string relayURL_;
  std::string matrixBotToken_;
  std::shared_ptr<ForgejoCommenter> commenter_;
  std::map<std::string, std::shared_ptr<ForgejoCommenter>> slotCommenters_;
  http::Client client_{kSlotTimeout};
  std::string stateFile_;

  mutable std::mutex mu_;  // guards the mutable fields of slots_ and queue_
  std::map<std::string, slotState> slots_;
  std::deque<queuedWork> queue_;

  std::mutex saveMu_;  // one save at a time, each writing one whole snapshot
  BackgroundTasks background_;
};

// The constructor as a function of the given argument order; no I/O.
std::unique_ptr<Dispatcher> NewDispatcher(const std::string& repo, const std::string& selfURL,
                                          const std::string& relayURL, const std::string& matrixBotToken,
                                          const std::vector<SlotConfig>& slots,
                                          std::shared_ptr<ForgejoCommenter> commenter, const std::string& stateFile);

}  // namespace talvo::dispatcher
