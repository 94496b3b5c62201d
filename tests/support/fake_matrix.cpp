/*
 * Serves the fake homeserver from a background thread, with its recorded state and configuration
 * guarded by mu_. handle logs each request, applies an override or the token check, then routes by
 * decoded path segments to the whoami, sync, join, send and messages handlers. Test-side setup
 * (joinRoom, invite, addEvent) and server-side joins and sends all advance the one position_
 * counter and notify cv_, and that is what releases a held sync. url() reports port 0 until start
 * has bound; stop wakes held syncs before shutting the server down and joining its thread.
 */
#include "support/fake_matrix.hpp"

#include <stdexcept>

namespace talvo::testing {
namespace {

// Paths that do not start with exactly this prefix yield no segments, and so get a 404.
constexpr std::string_view kPrefix = "/_matrix/client/v3/";

// A '%' not followed by two hex digits is kept as is: "a%2Fb" becomes "a/b", while "100%" and
// "%zz" pass through unchanged.
std::string percentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The raw path's segments after the API prefix, each decoded.
std::vector<std::string> segmentsAfterPrefix(const std::string& rawPath) {
  // The path is split before decoding, so an encoded slash in a room ID stays in one segment. A
  // trailing slash adds an empty segment: "sync/" gives {"sync", ""}, which matches no route.
  std::vector<std::string> segments;
  if (rawPath.compare(0, kPrefix.size(), kPrefix) != 0) return segments;
  std::string_view rest = std::string_view(rawPath).substr(kPrefix.size());
  std::size_t start = 0;
  while (start <= rest.size()) {
    const auto slash = rest.find('/', start);
    const auto end = slash == std::string_view::npos ? rest.size() : slash;
    segments.push_back(percentDecode(rest.substr(start, end - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// "s12" gives 12. A missing or short token, one not starting with 's', or digits that do not parse
// all give 0, which syncBodyLocked treats as an initial sync. std::stoll stops at the first
// non-digit, so "s7x" gives 7.
std::int64_t parsePosition(const std::optional<std::string>& since) {
  if (!since || since->size() < 2 || (*since)[0] != 's') return 0;
  try {
    return std::stoll(since->substr(1));
  } catch (...) {
    return 0;
  }
}

void answerJSON(http::ServerResponse& response, int status, const json::Value& body) {
  response.status = status;
  response.body = json::dump(body);
  response.contentType = "application/json";
}

void answerError(http::ServerResponse& response, int status, const std::string& code, const std::string& message) {
  answerJSON(response, status, json::Value{{"errcode", code}, {"error", message}});
}

}  // namespace

void FakeMatrix::addAccount(const std::string& token, const std::string& userID) {
  std::lock_guard lock(mu_);
  accounts_[token] = userID;
}

std::string FakeMatrix::userForLocked(const http::ServerRequest& request) const {
  // Only a header starting with "Bearer " is looked up, by the text after those seven characters;
  // an unknown token or a missing header falls back to userID_.
  if (const std::string* authorization = request.header("Authorization");
      authorization && authorization->rfind("Bearer ", 0) == 0) {
    if (auto it = accounts_.find(authorization->substr(7)); it != accounts_.end()) return it->second;
  }
  return userID_;
}

FakeMatrix::FakeMatrix(std::string userID) : userID_(std::move(userID)) {
  server_.fallback([this](const http::ServerRequest& request, http::ServerResponse& response) { handle(request, response); });
}

FakeMatrix::~FakeMatrix() { stop(); }

void FakeMatrix::start() {
  if (started_) return;
  auto bound = server_.bind("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(bound.error().message());
  port_ = *bound;
  thread_ = std::thread([this] { (void)server_.serve(); });
  started_ = true;
}

void FakeMatrix::stop() {
  if (!started_) return;
  {
    // Setting the flag and notifying before shutdown makes syncs waiting in handleSync return at
    // once instead of sitting out their hold.
    std::lock_guard lock(mu_);
    stopping_ = true;  // releases held syncs at once
    cv_.notify_all();
  }
  server_.shutdown(std::chrono::seconds(2));
  if (thread_.joinable()) thread_.join();
  started_ = false;
}

std::string FakeMatrix::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeMatrix::setUserID(std::string userID) {
  std::lock_guard lock(mu_);
  userID_ = std::move(userID);
}

void FakeMatrix::requireToken(std::string token) {
  std::lock_guard lock(mu_);
  requiredToken_ = std::move(token);
}

void FakeMatrix::setHoldCap(std::chrono::milliseconds cap) {
  std::lock_guard lock(mu_);
  holdCap_ = cap;
}

void FakeMatrix::failSyncsAfter(std::size_t okCalls, int status, std::string body) {
  std::lock_guard lock(mu_);
  syncOkCalls_ = okCalls;
  syncFailStatus_ = status;
  syncFailBody_ = std::move(body);
}

void FakeMatrix::failJoin(const std::string& roomID, int status, std::string body) {
  std::lock_guard lock(mu_);
  joinFailures_[roomID] = {status, std::move(body)};
}

void FakeMatrix::overrideAnswer(const std::string& method, const std::string& rawPath, int status, std::string body) {
  std::lock_guard lock(mu_);
  overrides_[{method, rawPath}] = {status, std::move(body)};
}

void FakeMatrix::joinRoom(const std::string& roomID) {
  std::lock_guard lock(mu_);
  Room& room = rooms_[roomID];
  room.joined = true;
  room.invitedAt.reset();
  // The position advances with no event appended, which wakes held syncs. The room shows up in a
  // since-sync only once a timeline event follows since.
  ++position_;
  cv_.notify_all();
}

void FakeMatrix::invite(const std::string& roomID) {
  std::lock_guard lock(mu_);
  Room& room = rooms_[roomID];
  // The invitation's own position decides which syncs report it: only those whose since is below
  // it.
  room.invitedAt = ++position_;
  cv_.notify_all();
}

std::string FakeMatrix::addMessage(const std::string& roomID, const std::string& sender, const std::string& body,
                                   const std::string& msgtype, std::int64_t originServerTs) {
  json::Value event{{"type", "m.room.message"}, {"sender", sender}, {"content", {{"msgtype", msgtype}, {"body", body}}}};
  if (originServerTs != 0) event["origin_server_ts"] = originServerTs;
  return addEvent(roomID, std::move(event));
}

std::string FakeMatrix::addEvent(const std::string& roomID, json::Value event) {
  std::lock_guard lock(mu_);
  return appendLocked(roomID, std::move(event));
}

std::string FakeMatrix::appendLocked(const std::string& roomID, json::Value event) {
  std::string eventID;
  if (event.is_object()) {
    // IDs come from one counter shared by all rooms ("$event1", "$event2", ...). An existing
    // event_id is kept, and if it is not a string the returned ID is "".
    if (!event.contains("event_id")) event["event_id"] = "$event" + std::to_string(nextEventNumber_++);
    if (!event.contains("origin_server_ts")) {
      event["origin_server_ts"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
    }
    if (event["event_id"].is_string()) eventID = event["event_id"].get<std::string>();
  }
  // Pre-increment makes the first position 1, so a since of 0 covers every event.
  rooms_[roomID].timeline.push_back({++position_, std::move(event)});
  cv_.notify_all();
  return eventID;
}

std::vector<MatrixRequest> FakeMatrix::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<MatrixRequest> FakeMatrix::requestsTo(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<MatrixRequest> found;
  for (const auto& request : requests_) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

std::vector<SentMatrixMessage> FakeMatrix::sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

std::size_t FakeMatrix::syncCount() const {
  std::lock_guard lock(mu_);
  return syncsAnswered_;
}

bool FakeMatrix::joined(const std::string& roomID) const {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(roomID);
  return it != rooms_.end() && it->second.joined;
}

bool FakeMatrix::waitForSyncs(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return syncsAnswered_ >= count; });
}

void FakeMatrix::handle(const http::ServerRequest& request, http::ServerResponse& response) {
  const std::string* authorization = request.header("Authorization");
  const std::string* contentType = request.header("Content-Type");
  {
    std::lock_guard lock(mu_);
    // Every request is logged first, including ones then answered by an override, a 401 or a 404.
    requests_.push_back({request.method, request.path, request.rawPath, request.query, request.body,
                         authorization ? *authorization : "", contentType ? *contentType : ""});
    // Overrides match method and raw path exactly, without the query. They come before the token
    // check, so they answer even without a valid token.
    if (auto it = overrides_.find({request.method, request.rawPath}); it != overrides_.end()) {
      response.status = it->second.first;
      response.body = it->second.second;
      response.contentType = "application/json";
      return;
    }
    if (!requiredToken_.empty() && (!authorization || *authorization != "Bearer " + requiredToken_)) {
      answerError(response, 401, "M_UNKNOWN_TOKEN", "Invalid access token passed.");
      return;
    }
  }

  // mu_ is released before routing because handleSync takes it and waits on cv_.
  const auto segments = segmentsAfterPrefix(request.rawPath);
  const std::string& method = request.method;
  if (segments.size() == 2 && segments[0] == "account" && segments[1] == "whoami" && method == "GET") {
    std::lock_guard lock(mu_);
    answerJSON(response, 200, json::Value{{"user_id", userForLocked(request)}});
  } else if (segments.size() == 1 && segments[0] == "sync" && method == "GET") {
    handleSync(request, response);
  } else if (segments.size() == 2 && segments[0] == "join" && method == "POST") {
    handleJoin(segments[1], response);
  } else if (segments.size() == 5 && segments[0] == "rooms" && segments[2] == "send" &&
             segments[3] == "m.room.message" && method == "PUT") {
    handleSend(segments[1], segments[4], request, response);
  } else if (segments.size() == 3 && segments[0] == "rooms" && segments[2] == "messages" && method == "GET") {
    handleMessages(segments[1], request, response);
  } else {
    answerError(response, 404, "M_UNRECOGNIZED", "Unrecognized request");
  }
}

// Example: a joined room with events at positions 1 and 3 returns only the event at 3 for since 2,
// and is left out for since 3. Since 0 lists every joined room, even one with an empty timeline.
// Invitations appear only for unjoined rooms invited after since.
json::Value FakeMatrix::syncBodyLocked(std::int64_t since) const {
  json::Value join = json::Value::object();
  json::Value invite = json::Value::object();
  for (const auto& [roomID, room] : rooms_) {
    if (room.joined) {
      json::Value events = json::Value::array();
      for (const auto& item : room.timeline) {
        if (item.position > since) events.push_back(item.event);
      }
      if (since == 0 || !events.empty()) join[roomID] = {{"timeline", {{"events", events}}}};
    } else if (room.invitedAt && *room.invitedAt > since) {
      invite[roomID] = {{"invite_state", {{"events", json::Value::array()}}}};
    }
  }
  // next_batch is "s" plus the current position, the form parsePosition reads back.
  return json::Value{{"next_batch", "s" + std::to_string(position_)}, {"rooms", {{"join", join}, {"invite", invite}}}};
}

void FakeMatrix::handleSync(const http::ServerRequest& request, http::ServerResponse& response) {
  std::unique_lock lock(mu_);
  // Every call counts toward the threshold: failSyncsAfter(2, ...) lets calls 1 and 2 through and
  // fails call 3 onward.
  ++syncsReceived_;
  if (syncOkCalls_ && syncsReceived_ > *syncOkCalls_) {
    response.status = syncFailStatus_;
    response.body = syncFailBody_;
    response.contentType = "application/json";
  } else {
    const auto sinceText = request.queryParam("since");
    const std::int64_t since = sinceText ? parsePosition(sinceText) : 0;
    if (sinceText) {
      std::chrono::milliseconds hold{0};
      if (auto timeout = request.queryParam("timeout")) {
        try {
          hold = std::chrono::milliseconds(std::stoll(*timeout));
        } catch (...) {
        }
      }
      // An absent or unparseable timeout means no hold; otherwise holdCap_ caps it, so
      // timeout=30000 with the default cap waits at most 1000 ms. Only since-syncs are held.
      hold = std::min(hold, holdCap_);
      // wait_for releases mu_ while waiting so events can be added; it wakes when stop begins or
      // the position passes since.
      cv_.wait_for(lock, hold, [&] { return stopping_ || position_ > since; });
    }
    answerJSON(response, 200, syncBodyLocked(since));
  }
  // Failed answers count too, and the notify wakes waitForSyncs.
  ++syncsAnswered_;
  cv_.notify_all();
}

void FakeMatrix::handleJoin(const std::string& roomID, http::ServerResponse& response) {
  std::lock_guard lock(mu_);
  // A configured failure leaves the room untouched, so a pending invitation stays in later syncs.
  if (auto it = joinFailures_.find(roomID); it != joinFailures_.end()) {
    response.status = it->second.first;
    response.body = it->second.second;
    response.contentType = "application/json";
    return;
  }
  Room& room = rooms_[roomID];
  room.joined = true;
  room.invitedAt.reset();
  // The membership event gets a new position on the timeline and names userID_, not a per-token
  // account.
  appendLocked(roomID, json::Value{{"type", "m.room.member"},
                                   {"sender", userID_},
                                   {"state_key", userID_},
                                   {"content", {{"membership", "join"}}}});
  answerJSON(response, 200, json::Value{{"room_id", roomID}});
}

void FakeMatrix::handleSend(const std::string& roomID, const std::string& txn, const http::ServerRequest& request,
                            http::ServerResponse& response) {
  // The body is parsed before taking mu_. A body that is not a JSON object gets 400, with no event
  // and no sent_ entry.
  auto content = json::parse(request.body);
  if (!content || !content->is_object()) {
    answerError(response, 400, "M_NOT_JSON", "Content not JSON.");
    return;
  }
  std::lock_guard lock(mu_);
  // A repeated transaction ID returns the first event, as real servers do.
  auto& known = transactions_[{roomID, txn}];
  // operator[] inserts an empty ID for a new (room, txn) pair, and the generated event ID then
  // fills it. A repeat therefore skips the append but is still recorded in sent_.
  if (known.empty()) {
    known = appendLocked(roomID,
                         json::Value{{"type", "m.room.message"}, {"sender", userForLocked(request)}, {"content", *content}});
  }
  sent_.push_back({roomID, txn, request.body, known});
  answerJSON(response, 200, json::Value{{"event_id", known}});
}

void FakeMatrix::handleMessages(const std::string& roomID, const http::ServerRequest& request,
                                http::ServerResponse& response) {
  // An unparseable limit keeps 10, and a limit of zero or less gives an empty chunk; an unknown
  // room also answers 200 with an empty chunk.
  std::int64_t limit = 10;
  if (auto text = request.queryParam("limit")) {
    try {
      limit = std::stoll(*text);
    } catch (...) {
    }
  }
  std::lock_guard lock(mu_);
  json::Value chunk = json::Value::array();
  if (auto it = rooms_.find(roomID); it != rooms_.end()) {
    const auto& timeline = it->second.timeline;
    // Walks the timeline backwards, so events come newest first; dir and from are not read, and
    // start and end are fixed.
    for (auto item = timeline.rbegin(); item != timeline.rend() && static_cast<std::int64_t>(chunk.size()) < limit; ++item) {
      chunk.push_back(item->event);
    }
  }
  answerJSON(response, 200, json::Value{{"chunk", chunk}, {"start", "t0"}, {"end", "t1"}});
}

}  // namespace talvo::testing
