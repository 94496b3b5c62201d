/*
 * Talks to the Matrix Client-Server API for one room. Both calls build the room URL and pass a
 * request to exchange. exchange adds the bearer token, applies a fixed timeout and turns statuses
 * of 300 or more into errors, and the caller then parses the returned body. Sending puts an m.text
 * message under a time-based transaction id and prints the event id. Reading fetches events
 * backwards, reverses them to oldest first and prints only room messages whose content has a text
 * body.
 */
#include "matrix/messages.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/timefmt.hpp"
#include "shell/unicode_space.hpp"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <vector>

namespace talvo::matrix {
namespace {

std::string roomURL(std::string homeserver, const std::string& roomID) {
  while (!homeserver.empty() && homeserver.back() == '/') homeserver.pop_back();
  return homeserver + "/_matrix/client/v3/rooms/" + http::pathEscape(roomID);
}

Result<std::string> exchange(http::Request request, const std::string& token) {
  request.headers.emplace_back("Authorization", http::bearer(token));
  const http::Client client(kMessagesTimeout);
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->status >= 300) {
    return fail("Matrix returned HTTP {}: {}", response->status, shell::trimSpace(response->body));
  }
  return std::move(response->body);
}

struct messageEvent {
  std::string sender;
  std::string type;
  std::int64_t originServerTs = 0;
  bool hasContent = false;  // a missing content does not decode; a null one reads as empty
  json::Value content;
};

Result<std::vector<messageEvent>> decodeChunk(const std::string& body) {
  auto document = json::parseFirst(body);
  if (!document) return fail(document.error());
  std::optional<json::Value> chunk;
  json::Reader reader(*document, "messages response");
  reader.raw("chunk", chunk);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  std::vector<messageEvent> events;
  // A response without a chunk yields no events rather than an error.
  if (!chunk) return events;
  if (!chunk->is_array()) return fail("cannot read {} into messages response field chunk", json::typeName(*chunk));
  for (const auto& item : *chunk) {
    messageEvent event;
    json::Reader eventReader(item, "event");
    eventReader.field("sender", event.sender).field("type", event.type).field("origin_server_ts", event.originServerTs);
    if (auto ok = eventReader.result(); !ok) return fail(ok.error());
    // The content is kept raw and decoded only later in messageBody. An event whose content lacks
    // a readable body is therefore skipped instead of failing the whole page.
    if (item.is_object()) {
      if (auto it = item.find("content"); it != item.end()) {
        event.hasContent = true;
        event.content = *it;
      }
    }
    events.push_back(std::move(event));
  }
  return events;
}

// The message text of an event's content; empty optional when it does not decode.
std::optional<std::string> messageBody(const messageEvent& event) {
  if (!event.hasContent) return std::nullopt;
  std::string body;
  json::Reader reader(event.content, "message content");
  reader.field("body", body);
  if (!reader.ok()) return std::nullopt;
  return body;
}

}  // namespace

Result<void> matrixSendMessage(const std::string& homeserver, const std::string& token, const std::string& roomID,
                               const std::string& text, std::ostream& out) {
  // The transaction id is the current time in nanoseconds since the epoch, so sends get distinct
  // ids as long as the clock moves forward between them.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto transactionID = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();

  json::Ordered message = json::Ordered::object();
  message["body"] = text;
  message["msgtype"] = "m.text";

  http::Request request;
  request.method = "PUT";
  request.url = fmt::format("{}/send/m.room.message/{}", roomURL(homeserver, roomID), transactionID);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::dump(message);
  auto body = exchange(std::move(request), token);
  if (!body) return fail(body.error());

  auto document = json::parseFirst(*body);
  if (!document) return fail("parsing response: {}", document.error());
  std::string eventID;
  json::Reader reader(*document, "send response");
  reader.field("event_id", eventID);
  if (auto ok = reader.result(); !ok) return fail("parsing response: {}", ok.error());
  out << eventID << '\n';
  return {};
}

Result<void> matrixGetMessages(const std::string& homeserver, const std::string& token, const std::string& roomID,
                               std::int64_t limit, std::ostream& out) {
  http::Request request;
  // dir=b pages backwards from the latest event. The limit counts events of every type, so fewer
  // messages than the limit may be printed.
  request.url = fmt::format("{}/messages?dir=b&limit={}", roomURL(homeserver, roomID), limit);
  auto body = exchange(std::move(request), token);
  if (!body) return fail(body.error());

  auto events = decodeChunk(*body);
  if (!events) return fail("parsing response: {}", events.error());
  // The server answers newest first.
  std::reverse(events->begin(), events->end());
  for (const auto& event : *events) {
    // State changes and other event types are skipped, and so are messages whose content lacks a
    // string body.
    if (event.type != "m.room.message") continue;
    const auto text = messageBody(event);
    if (!text) continue;
    // Only the time of day is printed, so messages from different days show no date.
    const std::string time = Timestamp::fromUnixMillis(event.originServerTs).format("%H:%M:%S");
    out << fmt::format("[{}] {}: {}\n", time, event.sender, *text);
  }
  return {};
}

}  // namespace talvo::matrix
