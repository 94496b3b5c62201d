/*
 * Holds what the wakeup listener receives until the local session collects it. Bodies posted to
 * /wakeup and Matrix messages both go into one mutex-guarded pending list and are also written out
 * as WAKEUP lines. /pending drains that list into a JSON array, and /healthz reports the slot.
 * inspectBody parses each body once, and its result decides three things: how /pending emits the
 * body, whether the event filter lets it reach the output, and which Matrix room the syncer should
 * add. The syncer is read without a lock, so it must be set before serving starts.
 */
#include "agent/wakeup_listener.hpp"

#include "common/json.hpp"
#include "common/utf8.hpp"
#include "shell/unicode_space.hpp"

#include <algorithm>

namespace talvo::agent {

EventFilter parseEventFilter(std::string_view events) {
  EventFilter filter;
  std::size_t start = 0;
  // The loop runs while start <= size so the piece after the last comma is visited: "a, b," yields
  // "a", "b" and a trailing empty piece that is dropped, and an empty string yields one empty
  // piece and so an empty filter.
  while (start <= events.size()) {
    std::size_t comma = events.find(',', start);
    if (comma == std::string_view::npos) comma = events.size();
    const std::string_view piece = shell::trimSpace(events.substr(start, comma - start));
    if (!piece.empty()) filter.emplace(piece);
    start = comma + 1;
  }
  return filter;
}

std::vector<std::string> sortedKeys(const EventFilter& names) {
  std::vector<std::string> keys(names.begin(), names.end());
  std::sort(keys.begin(), keys.end());
  return keys;
}

namespace {

std::string stringMember(const json::Value& object, const char* key) {
  auto it = object.find(key);
  // A missing key or a non-string value gives the empty string, which never matches a filter built
  // by parseEventFilter, since empty pieces are dropped there.
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

BodyFacts inspectBody(std::string_view body) {
  BodyFacts facts;
  auto parsed = json::parse(body);
  // An unparsable body keeps json false and an empty event, so /pending stores it as a JSON string
  // and it is echoed only when no filter is set.
  if (!parsed) return facts;
  // The parser reads invalid UTF-8 as U+FFFD; such bytes cannot be passed on verbatim.
  facts.json = utf8::valid(body);
  // Arrays and scalars are valid JSON but carry no event or room id.
  if (parsed->is_object()) {
    facts.event = stringMember(*parsed, "event");
    facts.matrixRoomID = stringMember(*parsed, "matrix_room_id");
  }
  return facts;
}

std::string eventType(std::string_view body) { return inspectBody(body).event; }

std::string pendingArray(const std::vector<PendingEntry>& entries) {
  // Two bytes for the brackets plus each body and one comma per entry; string-encoded entries can
  // grow past this, so it is only a reservation hint.
  std::size_t size = 2;
  for (const auto& entry : entries) size += entry.body.size() + 1;
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (entries[i].json) {
      out.append(entries[i].body);
    } else {
      out.append(json::dump(json::Value(entries[i].body)));
    }
  }
  out.push_back(']');
  return out;
}

void PendingList::append(PendingEntry entry) {
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(entry));
}

// The deque is swapped out under the lock and moved into the vector after release, keeping appends
// from handlers blocked only briefly.
std::vector<PendingEntry> PendingList::take() {
  std::deque<PendingEntry> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(entries_);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

WakeupListener::WakeupListener(std::string slot, EventFilter filter, std::shared_ptr<WakeupOutput> output)
    : slot_(std::move(slot)), filter_(std::move(filter)), output_(std::move(output)) {}

void WakeupListener::handleWakeup(const http::ServerRequest& request, http::ServerResponse& response) {
  if (request.method != "POST") {
    response.text(405, "method not allowed");
    return;
  }
  if (request.bodyTruncated) {
    response.text(413, "request body too large");
    return;
  }
  BodyFacts facts = inspectBody(request.body);
  pending_.append(PendingEntry{request.body, facts.json});
  // The body is stored for /pending whatever the filter says; the filter only decides whether a
  // WAKEUP line is written, and an empty filter lets every body through.
  if (filter_.empty() || filter_.count(facts.event) > 0) output_->writeLine(request.body);
  // A room id is handed on only when a Matrix sync was started, which needs slot credentials with
  // a token.
  if (syncer_ && !facts.matrixRoomID.empty()) syncer_->AddRoom(facts.matrixRoomID);
  response.status = 200;
}

void WakeupListener::handlePending(const http::ServerRequest& request, http::ServerResponse& response) {
  // Entries carry tokens; only the session on this machine reads them.
  if (!http::isLoopback(request.remoteAddr)) {
    response.text(403, "forbidden");
    return;
  }
  if (request.method != "GET") {
    response.text(405, "method not allowed");
    return;
  }
  response.json(200, pendingArray(pending_.take()));
}

void WakeupListener::handleHealthz(const http::ServerRequest&, http::ServerResponse& response) {
  response.status = 200;
  // Without a slot the answer is a bare 200 with no body.
  if (slot_.empty()) return;
  json::Ordered identity;
  identity["slot"] = slot_;
  identity["status"] = "ok";
  response.json(200, json::dump(identity));
}

void WakeupListener::onMatrixMessage(const std::string& roomID, const std::string& sender, const std::string& body) {
  json::Value entry;
  entry["comment"] = body;
  entry["event"] = "matrix_message";
  entry["matrix_room_id"] = roomID;
  entry["matrix_source"] = true;
  entry["user"] = sender;
  std::string encoded = json::dump(entry);
  // Produced by the JSON library, so it is marked json and /pending emits it verbatim.
  pending_.append(PendingEntry{encoded, true});
  output_->writeLine(encoded);
}

// Each handler lambda holds the shared pointer, so the listener lives as long as the server keeps
// its routes; only /wakeup gets a body limit, and a larger body arrives truncated and is refused
// with 413.
void WakeupListener::route(const std::shared_ptr<WakeupListener>& listener, http::Server& server) {
  server.route(
      "/wakeup", [listener](const auto& request, auto& response) { listener->handleWakeup(request, response); },
      kWakeupBodyLimit);
  server.route("/pending", [listener](const auto& request, auto& response) { listener->handlePending(request, response); });
  server.route("/healthz", [listener](const auto& request, auto& response) { listener->handleHealthz(request, response); });
}

}  // namespace talvo::agent
