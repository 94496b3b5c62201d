#pragma once
// The wakeup listener's HTTP side: the pending list and the /wakeup, /pending and /healthz
// handlers, plus the Matrix message callback that feeds the same list.

#include "agent/wakeup_output.hpp"
#include "common/http_server.hpp"
#include "matrix/sync.hpp"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace talvo::agent {

// One /wakeup body may be at most this long; larger ones are refused with 413 rather than
// stored cut short. The pending list itself has no limit.
inline constexpr std::size_t kWakeupBodyLimit = 1024 * 1024;

using EventFilter = std::unordered_set<std::string>;

// Builds the filter from --events: split at commas, pieces trimmed, empty pieces dropped.
EventFilter parseEventFilter(std::string_view events);
// The names in ascending byte order.
std::vector<std::string> sortedKeys(const EventFilter& names);
// The top-level string member "event" of a JSON object body; empty otherwise.
std::string eventType(std::string_view body);

struct PendingEntry {
  std::string body;  // the bytes as they arrived (or as the Matrix callback encoded them)
  bool json = false; // valid UTF-8 JSON, emitted verbatim by /pending
};

// What a /wakeup handler needs to know of a body, from one parse.
struct BodyFacts {
  bool json = false;
  std::string event;
  std::string matrixRoomID;
};
BodyFacts inspectBody(std::string_view body);

// The /pending answer without its final newline: a JSON array of the entries in order.
// A JSON entry keeps its bytes; any other entry becomes a JSON string of its text.
std::string pendingArray(const std::vector<PendingEntry>& entries);

class PendingList {
 public:
  void append(PendingEntry entry);
  // Takes every entry, leaving the list empty.
  std::vector<PendingEntry> take();

 private:
  std::mutex mu_;
  std::deque<PendingEntry> entries_;
};

class WakeupListener {
 public:
  WakeupListener(std::string slot, EventFilter filter, std::shared_ptr<WakeupOutput> output);

  // Set before the server starts serving and only read afterwards.
  void setSyncer(std::shared_ptr<matrix::matrixSyncer> syncer) { syncer_ = std::move(syncer); }

  void handleWakeup(const http::ServerRequest& request, http::ServerResponse& response);
  void handlePending(const http::ServerRequest& request, http::ServerResponse& response);
  void handleHealthz(const http::ServerRequest& request, http::ServerResponse& response);
  // A text message in a watched Matrix room: always a WAKEUP line, whatever the filter.
  void onMatrixMessage(const std::string& roomID, const std::string& sender, const std::string& body);

  // Registers the three paths on the server.
  static void route(const std::shared_ptr<WakeupListener>& listener, http::Server& server);

 private:
  std::string slot_;
  EventFilter filter_;
  std::shared_ptr<WakeupOutput> output_;
  std::shared_ptr<matrix::matrixSyncer> syncer_;
  PendingList pending_;
};

}  // namespace talvo::agent
