#pragma once
// A fake Matrix homeserver for tests, on 127.0.0.1 and a free port. It speaks the few
// Client-Server API calls this program makes:
//   GET  /_matrix/client/v3/account/whoami
//   GET  /_matrix/client/v3/sync?timeout=..&since=..   long poll (see below)
//   POST /_matrix/client/v3/join/<room>
//   PUT  /_matrix/client/v3/rooms/<room>/send/m.room.message/<txn>
//   GET  /_matrix/client/v3/rooms/<room>/messages?dir=b&limit=N
//
// Every event, invitation and join gets the next position of one stream. A sync without
// "since" returns every joined room's whole timeline and every pending invitation; a sync
// with "since" returns only what came after it, and when there is nothing yet it holds the
// request until something arrives or the requested timeout passes (capped by holdCap, 1 s
// by default, so tests never wait long). next_batch is the current position.
//
// Sent messages are recorded, get event IDs and land on the room's timeline, so a running
// sync loop sees them. Tests can make sync fail from the N-th call on, make a join fail,
// override any one answer, and require a token.

#include "common/http_server.hpp"
#include "common/json.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace talvo::testing {

struct MatrixRequest {
  std::string method;
  std::string path;     // decoded
  std::string rawPath;  // as sent, still percent-encoded
  std::string query;    // raw query string
  std::string body;
  std::string authorization;
  std::string contentType;
};

struct SentMatrixMessage {
  std::string roomID;
  std::string transactionID;
  std::string body;  // the raw JSON request body
  std::string eventID;
};

class FakeMatrix {
 public:
  explicit FakeMatrix(std::string userID = "@bot:example.com");
  ~FakeMatrix();
  FakeMatrix(const FakeMatrix&) = delete;
  FakeMatrix& operator=(const FakeMatrix&) = delete;

  void start();
  void stop();
  std::string url() const;  // "http://127.0.0.1:<port>"

  // Configuration; may be changed while serving.
  void setUserID(std::string userID);             // whoami's answer and the sender of sent messages
  // A further account: requests with this bearer token act as `userID` (whoami, sender).
  void addAccount(const std::string& token, const std::string& userID);
  void requireToken(std::string token);           // other tokens get 401 M_UNKNOWN_TOKEN
  void setHoldCap(std::chrono::milliseconds cap); // longest hold of an empty sync
  // Sync calls after the first `okCalls` answer `status` with `body`.
  void failSyncsAfter(std::size_t okCalls, int status, std::string body);
  // A join of this room answers `status` (the invitation stays pending).
  void failJoin(const std::string& roomID, int status, std::string body = R"({"errcode":"M_FORBIDDEN"})");
  // The answer to one method and raw (percent-encoded) path, instead of the normal one.
  void overrideAnswer(const std::string& method, const std::string& rawPath, int status, std::string body);

  // Rooms and events.
  void joinRoom(const std::string& roomID);   // the account is in the room
  void invite(const std::string& roomID);     // a pending invitation
  // Appends a message event and returns its event ID.
  std::string addMessage(const std::string& roomID, const std::string& sender, const std::string& body,
                         const std::string& msgtype = "m.text", std::int64_t originServerTs = 0);
  // Appends an event as given (any JSON, even malformed ones); event_id and origin_server_ts
  // are added to an object that lacks them. Returns the event ID ("" for a non-object).
  std::string addEvent(const std::string& roomID, json::Value event);

  // What happened.
  std::vector<MatrixRequest> requests() const;
  std::vector<MatrixRequest> requestsTo(const std::string& path) const;  // by decoded path
  std::vector<SentMatrixMessage> sent() const;
  std::size_t syncCount() const;
  bool joined(const std::string& roomID) const;
  // Waits until `count` syncs have been answered (not merely received).
  bool waitForSyncs(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct StreamEvent {
    std::int64_t position;
    json::Value event;
  };
  struct Room {
    std::vector<StreamEvent> timeline;
    bool joined = false;
    std::optional<std::int64_t> invitedAt;  // pending invitation
  };

  void handle(const http::ServerRequest& request, http::ServerResponse& response);
  void handleSync(const http::ServerRequest& request, http::ServerResponse& response);
  void handleJoin(const std::string& roomID, http::ServerResponse& response);
  void handleSend(const std::string& roomID, const std::string& txn, const http::ServerRequest& request,
                  http::ServerResponse& response);
  void handleMessages(const std::string& roomID, const http::ServerRequest& request, http::ServerResponse& response);
  std::string appendLocked(const std::string& roomID, json::Value event);  // mu_ held
  json::Value syncBodyLocked(std::int64_t since) const;                    // mu_ held

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string userID_;
  std::map<std::string, std::string> accounts_;  // token -> user ID
  std::string userForLocked(const http::ServerRequest& request) const;  // mu_ held
  std::string requiredToken_;
  std::chrono::milliseconds holdCap_{1000};
  std::optional<std::size_t> syncOkCalls_;
  int syncFailStatus_ = 500;
  std::string syncFailBody_;
  std::map<std::string, std::pair<int, std::string>> joinFailures_;
  std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> overrides_;
  std::map<std::string, Room> rooms_;
  std::map<std::pair<std::string, std::string>, std::string> transactions_;  // (room, txn) -> event ID
  std::int64_t position_ = 0;
  std::int64_t nextEventNumber_ = 1;
  std::size_t syncsReceived_ = 0;
  std::size_t syncsAnswered_ = 0;
  bool stopping_ = false;
  std::vector<MatrixRequest> requests_;
  std::vector<SentMatrixMessage> sent_;

  http::Server server_;
  std::thread thread_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace talvo::testing
