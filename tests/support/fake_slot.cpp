/*
 * Serves a fake slot listener on a background thread. /healthz counts probes and answers with the
 * set status and identity, and /wakeup records each body and tracks the (repo, issue) the slot is
 * busy with. The handlers, setters and getters share state under mu_, and cv_ wakes
 * waitForMessages on each recorded message.
 */
#include "support/fake_slot.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace talvo::testing {

FakeSlot::FakeSlot(std::string identity) : identity_(std::move(identity)) {
  server_.route("/healthz", [this](const http::ServerRequest&, http::ServerResponse& response) {
    std::lock_guard lock(mu_);
    ++probes_;
    response.status = healthStatus_;
    // With an empty identity only the status is set, so the answer has an empty body.
    if (!identity_.empty()) {
      json::Value body = json::Value::object();
      body["slot"] = identity_;
      body["status"] = "ok";
      response.json(healthStatus_, json::dump(body));
    }
  });
  server_.route("/wakeup", [this](const http::ServerRequest& request, http::ServerResponse& response) {
    // The body is parsed before the lock is taken; a non-JSON body leaves json a null Value but is
    // still recorded.
    SlotMessage message{request.body, json::Value(), std::chrono::steady_clock::now()};
    if (auto parsed = json::parse(request.body)) message.json = *parsed;
    std::lock_guard lock(mu_);
    if (message.json.is_object() && message.json.value("event", "") == "dispatch") {
      std::pair<std::string, std::int64_t> key{message.json.value("repo", ""), message.json.value("issue", std::int64_t{0})};
      // A repeated dispatch for the key already held is not an overlap; busy with a/b#7, a
      // dispatch for a/b#8 records "dispatch for a/b#8 while busy with a/b#7" and keeps a/b#7.
      if (busy_ && *busy_ != key) {
        overlaps_.push_back(fmt::format("dispatch for {}#{} while busy with {}#{}", key.first, key.second,
                                        busy_->first, busy_->second));
      } else if (wakeupStatus_ < 300) {
        busy_ = key;
      }
    }
    messages_.push_back(std::move(message));
    cv_.notify_all();
    response.status = wakeupStatus_;
    response.body = wakeupBody_;
  });
  // Port 0 lets the system pick a free port; routes are registered first and capture this, so the
  // object must not move while serving.
  auto bound = server_.bind("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(bound.error().message());
  port_ = *bound;
  thread_ = std::thread([this] { (void)server_.serve(); });
}

FakeSlot::~FakeSlot() { stop(); }

void FakeSlot::stop() {
  // Lets the destructor run after an explicit stop() without closing or joining twice.
  if (stopped_) return;
  stopped_ = true;
  server_.close();
  if (thread_.joinable()) thread_.join();
}

std::string FakeSlot::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeSlot::setIdentity(std::string identity) {
  std::lock_guard lock(mu_);
  identity_ = std::move(identity);
}

void FakeSlot::setHealthStatus(int status) {
  std::lock_guard lock(mu_);
  healthStatus_ = status;
}

void FakeSlot::setWakeupAnswer(int status, std::string body) {
  std::lock_guard lock(mu_);
  wakeupStatus_ = status;
  wakeupBody_ = std::move(body);
}

std::size_t FakeSlot::probes() const {
  std::lock_guard lock(mu_);
  return probes_;
}

std::vector<SlotMessage> FakeSlot::messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<json::Value> FakeSlot::messagesOf(const std::string& event) const {
  std::lock_guard lock(mu_);
  std::vector<json::Value> out;
  for (const auto& m : messages_) {
    if (m.json.is_object() && m.json.value("event", "") == event) out.push_back(m.json);
  }
  return out;
}

bool FakeSlot::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
}

void FakeSlot::markFree() {
  std::lock_guard lock(mu_);
  busy_.reset();
}

std::optional<std::pair<std::string, std::int64_t>> FakeSlot::busyWith() const {
  std::lock_guard lock(mu_);
  return busy_;
}

std::vector<std::string> FakeSlot::overlaps() const {
  std::lock_guard lock(mu_);
  return overlaps_;
}

}  // namespace talvo::testing
