#pragma once
// A fake slot wakeup listener for dispatcher tests: answers /healthz with a chosen identity
// and status, records every /wakeup message, and keeps track of the assignments it holds so
// that a test can tell when it was handed new work while busy.

#include "common/http_server.hpp"
#include "common/json.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace talvo::testing {

struct SlotMessage {
  std::string body;
  json::Value json;  // null when the body is not JSON
  std::chrono::steady_clock::time_point arrived;
};

class FakeSlot {
 public:
  // identity: what /healthz reports as "slot" (empty: an empty 200 body).
  explicit FakeSlot(std::string identity);
  ~FakeSlot();
  FakeSlot(const FakeSlot&) = delete;
  FakeSlot& operator=(const FakeSlot&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"
  int port() const { return port_; }

  void setIdentity(std::string identity);
  void setHealthStatus(int status);
  // Answer to /wakeup POSTs (default 200, empty body).
  void setWakeupAnswer(int status, std::string body);
  // Stops listening (connections are then refused).
  void stop();

  std::size_t probes() const;
  std::vector<SlotMessage> messages() const;
  // Messages with "event" equal to `event`.
  std::vector<json::Value> messagesOf(const std::string& event) const;
  bool waitForMessages(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Assignment tracking: a "dispatch" makes the slot busy with its (repo, issue); one that
  // arrives while busy with another key is recorded as an overlap. markFree() is what the
  // agent does before reporting done.
  void markFree();
  std::optional<std::pair<std::string, std::int64_t>> busyWith() const;
  std::vector<std::string> overlaps() const;

 private:
  http::Server server_;
  std::thread thread_;
  int port_ = 0;
  bool stopped_ = false;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string identity_;
  int healthStatus_ = 200;
  int wakeupStatus_ = 200;
  std::string wakeupBody_;
  std::size_t probes_ = 0;
  std::vector<SlotMessage> messages_;
  std::optional<std::pair<std::string, std::int64_t>> busy_;
  std::vector<std::string> overlaps_;
};

}  // namespace talvo::testing
