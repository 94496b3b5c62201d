/*
 * Wraps the Matrix client calls the sync loop needs: each request goes through do_, which appends
 * a sorted, escaped query to the homeserver URL, adds the bearer token and turns any status of 300
 * or more into an error that carries the trimmed body. sync long-polls the sync endpoint and hands
 * the body to decodeSyncResponse, which keeps only next_batch, the timeline events of joined rooms
 * and the IDs of invited rooms. joinRoom and whoami reuse do_ for a join and for the account's own
 * user ID.
 */
#include "matrix/sync.hpp"

#include "shell/unicode_space.hpp"

namespace talvo::matrix {
namespace {

// Copies the trimmed view into an owned string, so the error text outlives the response body it
// was cut from.
std::string trimmed(std::string_view text) { return std::string(shell::trimSpace(text)); }

// The sync answer, read strictly where its shape matters: a member of the wrong type fails
// the whole parse (never a crash); message contents stay raw until delivery.
Result<matrixSyncResponse> decodeSyncResponse(const std::string& body) {
  auto document = json::parse(body);
  if (!document) return fail(document.error());
  matrixSyncResponse response;
  json::Reader top(*document, "sync response");
  std::optional<json::Value> rooms;
  top.field("next_batch", response.next_batch).raw("rooms", rooms);
  if (auto ok = top.result(); !ok) return fail(ok.error());
  // An answer without "rooms" yields just next_batch, with an empty join map and an empty invite
  // list.
  if (!rooms) return response;

  std::optional<json::Value> join;
  std::optional<json::Value> invite;
  json::Reader roomsReader(*rooms, "rooms");
  roomsReader.raw("join", join).raw("invite", invite);
  if (auto ok = roomsReader.result(); !ok) return fail(ok.error());

  if (join) {
    // A join that is present but not an object fails the parse, and the message names the type
    // actually found.
    if (!join->is_object()) return fail("cannot read {} into rooms field join", json::typeName(*join));
    for (const auto& [roomID, room] : join->items()) {
      std::optional<json::Value> timeline;
      json::Reader roomReader(room, "joined room");
      roomReader.raw("timeline", timeline);
      if (auto ok = roomReader.result(); !ok) return fail(ok.error());
      std::vector<matrixRoomEvent> events;
      if (timeline) {
        std::optional<json::Value> list;
        json::Reader timelineReader(*timeline, "timeline");
        timelineReader.raw("events", list);
        if (auto ok = timelineReader.result(); !ok) return fail(ok.error());
        // An events member of the wrong type fails the whole answer, while a missing one leaves
        // the room with no events.
        if (list && !list->is_array()) return fail("cannot read {} into timeline field events", json::typeName(*list));
        if (list) {
          for (const auto& item : *list) {
            matrixRoomEvent event;
            json::Reader eventReader(item, "room event");
            eventReader.field("type", event.type).field("sender", event.sender).raw("content", event.content);
            if (auto ok = eventReader.result(); !ok) return fail(ok.error());
            events.push_back(std::move(event));
          }
        }
      }
      // Every joined room gets an entry, even one with no timeline or events, so join lists each
      // room key the server sent.
      response.join[roomID] = std::move(events);
    }
  }
  if (invite) {
    if (!invite->is_object()) return fail("cannot read {} into rooms field invite", json::typeName(*invite));
    // Only the keys are kept; the invite details of each room are not read.
    for (const auto& [roomID, ignored] : invite->items()) response.invite.push_back(roomID);
  }
  return response;
}

}  // namespace

matrixSyncClient::matrixSyncClient(std::string homeserver, std::string token, SyncTiming timing)
    : homeserver_(std::move(homeserver)), token_(std::move(token)), timing_(std::move(timing)), http_(timing_.clientTimeout) {
  while (!homeserver_.empty() && homeserver_.back() == '/') homeserver_.pop_back();
}

Result<std::string> matrixSyncClient::do_(const std::string& method, const std::string& path,
                                          const std::map<std::string, std::string>& query,
                                          const std::optional<std::string>& body) const {
  http::Request request;
  request.method = method;
  request.url = homeserver_ + path;
  if (!query.empty()) {
    std::string encoded;
    for (const auto& [key, value] : query) {  // std::map: keys in sorted order
      if (!encoded.empty()) encoded += '&';
      encoded += http::queryEscape(key) + "=" + http::queryEscape(value);
    }
    // For example, {since: "s1", timeout: "30000"} gives "?since=s1&timeout=30000".
    request.url += "?" + encoded;
  }
  request.headers.emplace_back("Authorization", http::bearer(token_));
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  auto response = http_.send(request);
  if (!response) return fail(response.error());
  // Redirects count as failures here too, since every status from 300 up is refused.
  if (response->status >= 300) {
    return fail("Matrix {} {}: HTTP {}: {}", method, path, response->status, trimmed(response->body));
  }
  return std::move(response->body);
}

Result<matrixSyncResponse> matrixSyncClient::sync(const Context& /*ctx*/, const std::string& since) const {
  // The poll time-out (30000 ms by default) stays below the client's whole-exchange time-out
  // (60000 ms by default), so a server holding the request for the full poll still answers in
  // time.
  std::map<std::string, std::string> query{{"timeout", timing_.pollTimeout}};
  // An empty since asks for a first sync; later calls pass the previous next_batch.
  if (!since.empty()) query["since"] = since;
  auto body = do_("GET", "/_matrix/client/v3/sync", query, std::nullopt);
  if (!body) return fail(body.error());
  auto response = decodeSyncResponse(*body);
  if (!response) return fail("parsing sync response: {}", response.error());
  return response;
}

Result<void> matrixSyncClient::joinRoom(const std::string& roomID) const {
  // The room ID is escaped as one path segment. The non-empty "{}" body also makes do_ add the
  // JSON Content-Type.
  auto body = do_("POST", "/_matrix/client/v3/join/" + http::pathEscape(roomID), {}, std::string("{}"));
  if (!body) return fail(body.error());
  return {};
}

Result<std::string> matrixSyncClient::whoami() const {
  auto body = do_("GET", "/_matrix/client/v3/account/whoami", {}, std::nullopt);
  if (!body) return fail(body.error());
  auto document = json::parse(*body);
  if (!document) return fail(document.error());
  std::string userID;
  json::Reader reader(*document, "whoami response");
  reader.field("user_id", userID);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  return userID;
}

std::shared_ptr<matrixSyncClient> newMatrixSyncClient(const std::string& homeserver, const std::string& token,
                                                      SyncTiming timing) {
  return std::make_shared<matrixSyncClient>(homeserver, token, std::move(timing));
}

}  // namespace talvo::matrix
