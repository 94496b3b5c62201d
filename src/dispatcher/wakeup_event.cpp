/*
 * Converts wakeupEvent to and from JSON. toJson always writes event and repo, and writes each
 * other member only when it is set, in struct order; marshalEvent serializes that object.
 * parseEvent parses the text, then eventFromJson reads every member back through one json::Reader
 * whose result is checked once at the end.
 */
#include "dispatcher/wakeup_event.hpp"

namespace talvo::dispatcher {

json::Ordered toJson(const wakeupEvent& event) {
  json::Ordered out = json::Ordered::object();
  out["event"] = event.Event;
  out["repo"] = event.Repo;
  // An issue of 0 and empty strings are left out, so readers of the JSON see only the members that
  // were set.
  json::putIfNotZero(out, "issue", event.Issue);
  json::putIfNotEmpty(out, "title", event.Title);
  json::putIfNotEmpty(out, "user", event.User);
  json::putIfNotEmpty(out, "comment", event.Comment);
  json::putIfNotEmpty(out, "branch", event.Branch);
  json::putIfNotEmpty(out, "status", event.Status);
  json::putIfNotEmpty(out, "matrix_room_id", event.MatrixRoomID);
  json::putIfTrue(out, "matrix_source", event.MatrixSource);
  return out;
}

std::string marshalEvent(const wakeupEvent& event) { return json::dump(toJson(event)); }

Result<wakeupEvent> eventFromJson(const json::Value& value) {
  wakeupEvent event;
  json::Reader reader(value, "wakeupEvent");
  reader.field("event", event.Event)
      .field("repo", event.Repo)
      .field("issue", event.Issue)
      .field("title", event.Title)
      .field("user", event.User)
      .field("comment", event.Comment)
      .field("branch", event.Branch)
      .field("status", event.Status)
      .field("matrix_room_id", event.MatrixRoomID)
      .field("matrix_source", event.MatrixSource);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  return event;
}

Result<wakeupEvent> parseEvent(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(value.error());
  return eventFromJson(*value);
}

}  // namespace talvo::dispatcher
