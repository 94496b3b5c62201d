#pragma once
// A minimal Matrix sync loop: long-polls one account's sync stream, accepts invitations and
// hands new plain-text messages written by others to a callback.

#include "common/context.hpp"
#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace talvo::matrix {

// Periods of the loop; tests may shorten them.
struct SyncTiming {
  std::chrono::milliseconds retryDelay{5000};     // after a failed sync
  std::chrono::milliseconds clientTimeout{60000}; // whole exchange
  std::string pollTimeout = "30000";              // "timeout" query value, milliseconds
};

struct matrixRoomEvent {
  std::string type;
  std::string sender;
  std::optional<json::Value> content;
};

struct matrixSyncResponse {
  std::string next_batch;
  std::map<std::string, std::vector<matrixRoomEvent>> join;  // room ID -> timeline events
  std::vector<std::string> invite;                           // room IDs
};

class matrixSyncClient {
 public:
  matrixSyncClient(std::string homeserver, std::string token, SyncTiming timing = {});

  // GET/POST homeserver + path (+ "?" + sorted, escaped query); returns the body.
  Result<std::string> do_(const std::string& method, const std::string& path,
                          const std::map<std::string, std::string>& query,
                          const std::optional<std::string>& body) const;
  Result<matrixSyncResponse> sync(const Context& ctx, const std::string& since) const;
  Result<void> joinRoom(const std::string& roomID) const;
  Result<std::string> whoami() const;

  const std::string& homeserver() const { return homeserver_; }
  const SyncTiming& timing() const { return timing_; }

 private:
  std::string homeserver_;
  std::string token_;
  SyncTiming timing_;
  http::Client http_;
};

using MessageCallback = std::function<void(const std::string& roomID, const std::string& sender, const std::string& body)>;
using LogFunction = std::function<void(const std::string& line)>;

class matrixSyncer {
 public:
  matrixSyncer(std::shared_ptr<matrixSyncClient> client, std::string mxid, bool watchAll, MessageCallback onMessage,
               LogFunction logf);

  void AddRoom(const std::string& roomID);
  bool shouldProcess(const std::string& roomID) const;
  // Runs until the context is done (no error) or whoami / the initial sync fails.
  Result<void> Run(const Context& ctx);

 private:
  std::shared_ptr<matrixSyncClient> client_;
  std::string mxid_;
  bool watchAll_;
  mutable std::shared_mutex mu_;
  std::set<std::string> rooms_;
  MessageCallback onMessage_;
  LogFunction logf_;
};

std::shared_ptr<matrixSyncClient> newMatrixSyncClient(const std::string& homeserver, const std::string& token,
                                                      SyncTiming timing = {});
std::shared_ptr<matrixSyncer> newMatrixSyncer(std::shared_ptr<matrixSyncClient> client, const std::string& mxid,
                                              bool watchAll, MessageCallback onMessage, LogFunction logf);

}  // namespace talvo::matrix
