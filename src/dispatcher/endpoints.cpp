// The dispatcher's HTTP endpoints besides /wakeup: the slots' reports, the operator views,
// the broadcast fan-out and the liveness check.

#include "common/json.hpp"
#include "common/log.hpp"
#include "dispatcher/dispatcher.hpp"

namespace talvo::dispatcher {
namespace {

// On a mismatch this answers 405 itself, so callers only have to return when it gives false.
bool isMethod(const http::ServerRequest& request, http::ServerResponse& response, std::string_view method) {
  if (request.method == method) return true;
  response.text(405, "method not allowed");
  return false;
}

}  // namespace

void Dispatcher::Router(http::Server& server) {
  using Member = void (Dispatcher::*)(const http::ServerRequest&, http::ServerResponse&);
  // bind wraps a member function in a closure over this, so the Dispatcher must outlive the
  // server's use of these routes.
  auto bind = [this](Member handler) {
    return [this, handler](const http::ServerRequest& request, http::ServerResponse& response) {
      (this->*handler)(request, response);
    };
  };
  // Only the two event endpoints get kEventBodyLimit passed explicitly.
  server.route("/wakeup", bind(&Dispatcher::HandleWakeup), kEventBodyLimit);
  server.route("/slot/free", bind(&Dispatcher::HandleSlotFree));
  server.route("/slot/opened-pr", bind(&Dispatcher::HandleSlotOpenedPR));
  server.route("/slots", bind(&Dispatcher::HandleSlots));
  server.route("/queue", bind(&Dispatcher::HandleQueue));
  server.route("/broadcast", bind(&Dispatcher::HandleBroadcast), kEventBodyLimit);
  server.route("/healthz", [](const http::ServerRequest&, http::ServerResponse& response) { response.status = 200; });
}

void Dispatcher::HandleSlotFree(const http::ServerRequest& request, http::ServerResponse& response) {
  if (!isMethod(request, response, "POST")) return;
  std::string name;
  auto body = json::parseFirst(request.body);
  // A body that fails to parse, lacks slot, or has an empty slot gets 400 before the lock is
  // taken.
  if (!body || !json::Reader(*body).field("slot", name).ok() || name.empty()) {
    return response.text(400, "slot is required");
  }
  {
    std::lock_guard lock(mu_);
    auto it = slots_.find(name);
    if (it == slots_.end()) return response.text(404, "unknown slot");
    slotState& slot = it->second;
    // The whole assignment is cleared, and AssignedAt becomes the zero Timestamp, which /slots
    // shows as 0001-01-01T00:00:00Z; OpenedPR is kept.
    slot.Status = kStatusFree;
    slot.AssignedIssue = 0;
    slot.AssignedRepo.clear();
    slot.AssignedAt = Timestamp();
  }
  // save must run after mu_ is released, because it takes mu_ again through snapshotForSave, and
  // std::mutex is not recursive.
  save();
  log::printf("dispatcher: slot {} marked free", name);
  response.status = 200;
  // The drain runs on a background thread, so giving the freed slot queued work does not hold up
  // this reply.
  startDrain();
}

void Dispatcher::HandleSlotOpenedPR(const http::ServerRequest& request, http::ServerResponse& response) {
  if (!isMethod(request, response, "POST")) return;
  std::string name;
  std::int64_t pr = 0;
  auto body = json::parseFirst(request.body);
  // pr must be positive, because /slots omits a zero opened_pr and would then show nothing.
  if (!body || !json::Reader(*body).field("slot", name).field("pr", pr).ok() || name.empty() || pr <= 0) {
    return response.text(400, "slot and pr are required");
  }
  {
    std::lock_guard lock(mu_);
    auto it = slots_.find(name);
    if (it == slots_.end()) return response.text(404, "unknown slot");
    it->second.OpenedPR = pr;
  }
  save();
  log::printf("dispatcher: slot {} recorded opened PR #{}", name, pr);
  response.status = 200;
}

void Dispatcher::HandleSlots(const http::ServerRequest& request, http::ServerResponse& response) {
  if (!isMethod(request, response, "GET")) return;
  std::map<std::string, slotState> slots;
  std::size_t queueLength = 0;
  {
    std::lock_guard lock(mu_);
    // The map is copied under the lock and the JSON is built after the lock is released.
    slots = slots_;
    queueLength = queue_.size();
  }
  // Map-built objects in ascending key order; the slot records in field order. The slot's
  // token is never shown.
  json::Ordered records = json::Ordered::object();
  for (const auto& [name, slot] : slots) {
    json::Ordered record = json::Ordered::object();
    record["Config"] = json::Ordered{{"Name", slot.Config.Name}, {"URL", slot.Config.URL}};
    record["status"] = slot.Status;
    json::putIfNotZero(record, "assigned_issue", slot.AssignedIssue);
    json::putIfNotEmpty(record, "assigned_repo", slot.AssignedRepo);
    record["assigned_at"] = slot.AssignedAt.rfc3339Nano();
    json::putIfNotZero(record, "opened_pr", slot.OpenedPR);
    records[name] = std::move(record);
  }
  json::Ordered answer = json::Ordered::object();
  answer["queue_length"] = queueLength;
  answer["slots"] = std::move(records);
  response.json(200, json::dump(answer));
}

void Dispatcher::HandleQueue(const http::ServerRequest& request, http::ServerResponse& response) {
  if (!isMethod(request, response, "GET")) return;
  const std::vector<queuedWork> queue = queueSnapshot();
  json::Ordered answer = json::Ordered::array();
  for (const auto& work : queue) answer.push_back(toJson(work));
  response.json(200, json::dump(answer));
}

void Dispatcher::HandleBroadcast(const http::ServerRequest& request, http::ServerResponse& response) {
  if (!isMethod(request, response, "POST")) return;
  // No authentication guards this fan-out, so only processes on this machine may use it.
  if (!http::isLoopback(request.remoteAddr)) return response.text(403, "forbidden");
  if (request.bodyReadFailed) return response.text(400, "failed to read body");
  // A truncated body is refused rather than parsed, so a cut-off payload is never fanned out even
  // if it still parses.
  auto decoded = request.bodyTruncated ? Result<json::Value>(fail("body too large")) : json::parse(request.body);
  if (!decoded || !decoded->is_object()) return response.text(400, "invalid JSON");
  json::Value payload = std::move(*decoded);
  // A caller's own event value is kept, and every other field passes through unchanged.
  if (!payload.contains("event")) payload["event"] = "broadcast";
  const std::string body = json::dump(payload);

  std::vector<SlotConfig> targets;
  {
    std::lock_guard lock(mu_);
    // Configs are copied under the lock, and the POSTs then run one slot after another without it.
    // Each POST is bounded by kSlotTimeout, so for example three unreachable slots can hold this
    // request for about 15 seconds.
    for (const auto& [name, slot] : slots_) targets.push_back(slot.Config);
  }
  std::int64_t sent = 0;
  std::int64_t failed = 0;
  for (const auto& slot : targets) {
    if (auto posted = postToSlot(slot, body); !posted) {
      log::printf("dispatcher: broadcast to slot {} failed: {}", slot.Name, posted.error());
      ++failed;
    } else {
      ++sent;
    }
  }
  log::printf("dispatcher: broadcast sent={} failed={}", sent, failed);
  json::Value answer = json::Value::object();
  answer["failed"] = failed;
  answer["sent"] = sent;
  // The reply is 200 once the fan-out has run, even if every slot failed. The counts carry the
  // outcome, for example {"failed":1,"sent":2}.
  response.json(200, json::dump(answer));
}

}  // namespace talvo::dispatcher
