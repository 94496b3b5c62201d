#pragma once
// The event the relay delivers to every registered listener, the dispatcher's routing
// input. Written with its members in field order, empty ones left out.

#include "common/error.hpp"
#include "common/json.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace talvo::dispatcher {

struct wakeupEvent {
  std::string Event;         // "event", always written
  std::string Repo;          // "repo", always written
  std::int64_t Issue = 0;    // "issue"
  std::string Title;         // "title"
  std::string User;          // "user"
  std::string Comment;       // "comment"
  std::string Branch;        // "branch"
  std::string Status;        // "status"
  std::string MatrixRoomID;  // "matrix_room_id"
  bool MatrixSource = false; // "matrix_source"
};

json::Ordered toJson(const wakeupEvent& event);
std::string marshalEvent(const wakeupEvent& event);

// Reads an event from a decoded value (null reads as the empty event); a member of the
// wrong type is an error.
Result<wakeupEvent> eventFromJson(const json::Value& value);
// Decodes one whole JSON document as an event.
Result<wakeupEvent> parseEvent(std::string_view text);

}  // namespace talvo::dispatcher
