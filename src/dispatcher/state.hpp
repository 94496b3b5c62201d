#pragma once
// The dispatcher's records of slots and queued work, and the state file that carries them
// across restarts.

#include "common/error.hpp"
#include "common/timefmt.hpp"
#include "dispatcher/wakeup_event.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::dispatcher {

inline constexpr const char* kStatusFree = "free";
inline constexpr const char* kStatusBusy = "busy";

// One configured slot: its name (the one its listener reports), its listener's base URL,
// and its own Forgejo token (empty when none).
struct SlotConfig {
  std::string Name;
  std::string URL;
  std::string Token;
};

// The live record of one slot.
struct slotState {
  SlotConfig Config;  // never changed after construction
  std::string Status = kStatusFree;
  std::int64_t AssignedIssue = 0;
  std::string AssignedRepo;
  Timestamp AssignedAt;
  std::int64_t OpenedPR = 0;
  // Held back by a queue drain that is probing or posting to it outside the lock, so that
  // no other routing picks the same slot meanwhile. Never stored.
  bool reserved = false;
};

struct queuedWork {
  wakeupEvent Evt;     // "evt"
  std::string Intent;  // "intent"
};

struct persistedSlot {
  std::string Status;           // "status"
  std::int64_t AssignedIssue = 0;  // "assigned_issue", left out when 0
  std::string AssignedRepo;     // "assigned_repo", left out when empty
  Timestamp AssignedAt;         // "assigned_at", always written
  std::int64_t OpenedPR = 0;    // "opened_pr", left out when 0
};

struct dispatcherState {
  std::map<std::string, persistedSlot> Slots;  // "slots", by name
  std::vector<queuedWork> Queue;               // "queue", oldest first; null when empty
};

json::Ordered toJson(const queuedWork& work);
json::Ordered toJson(const persistedSlot& slot);

// The state file's text: two-space indentation, no trailing newline.
std::string encodeState(const dispatcherState& state);
Result<dispatcherState> decodeState(std::string_view text);

}  // namespace talvo::dispatcher
