/*
 * Holds the dispatcher's slot table and queue, saves and restores them, and makes the HTTP calls
 * to slots. The constructor builds slots_ from the configuration. When the default commenter is an
 * HTTPCommenter, it also adds a commenter for each slot that has its own token, reusing the
 * default's base URL and client. save snapshots slots and queue under mu_ and writes the file
 * atomically. load reads it back and restores a busy slot only after its healthz identity probe
 * passes, releasing mu_ during the probe.
 */
#include "dispatcher/dispatcher.hpp"

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"
#include "dispatcher/text.hpp"

namespace talvo::dispatcher {

Dispatcher::Dispatcher(std::string repo, std::string selfURL, std::string relayURL, std::string matrixBotToken,
                       const std::vector<SlotConfig>& slots, std::shared_ptr<ForgejoCommenter> commenter,
                       std::string stateFile)
    : repo_(std::move(repo)),
      selfURL_(std::move(selfURL)),
      relayURL_(std::move(relayURL)),
      matrixBotToken_(std::move(matrixBotToken)),
      commenter_(std::move(commenter)),
      stateFile_(std::move(stateFile)) {
  // For any other commenter type, the cast gives null, so slot tokens create no separate commenter
  // and commenterForSlot falls back to commenter_.
  auto* defaultHTTP = dynamic_cast<HTTPCommenter*>(commenter_.get());
  for (const auto& config : slots) {
    slotState state;
    state.Config = config;
    slots_[config.Name] = state;
    // Later configurations of one name replace earlier ones, commenter included.
    slotCommenters_.erase(config.Name);
    if (!config.Token.empty() && defaultHTTP != nullptr) {
      slotCommenters_[config.Name] =
          std::make_shared<HTTPCommenter>(defaultHTTP->BaseURL, config.Token, defaultHTTP->Client);
    }
  }
}

// Drains run tryDrainQueue on this object, so they are all joined before any member is torn down.
Dispatcher::~Dispatcher() { background_.waitAll(); }

std::unique_ptr<Dispatcher> NewDispatcher(const std::string& repo, const std::string& selfURL,
                                          const std::string& relayURL, const std::string& matrixBotToken,
                                          const std::vector<SlotConfig>& slots,
                                          std::shared_ptr<ForgejoCommenter> commenter, const std::string& stateFile) {
  return std::make_unique<Dispatcher>(repo, selfURL, relayURL, matrixBotToken, slots, std::move(commenter),
                                      stateFile);
}

std::string Dispatcher::dispatchMsg(const std::string& intent, const std::string& slotName,
                                    const wakeupEvent& event) const {
  // A map-built object: members in ascending key order.
  json::Value msg = json::Value::object();
  msg["dispatcher_url"] = selfURL_;
  msg["event"] = "dispatch";
  // forgejo_token appears only when the named slot has its own token; an unknown slot name simply
  // leaves it out.
  if (auto it = slots_.find(slotName); it != slots_.end() && !it->second.Config.Token.empty()) {
    msg["forgejo_token"] = it->second.Config.Token;
  }
  msg["intent"] = intent;
  msg["issue"] = event.Issue;
  // Matrix fields appear only for events with a room ID; the bot token also needs a configured
  // matrixBotToken_.
  if (!event.MatrixRoomID.empty()) {
    msg["matrix_room_id"] = event.MatrixRoomID;
    msg["matrix_source"] = true;
    if (!matrixBotToken_.empty()) msg["matrix_bot_token"] = matrixBotToken_;
  }
  msg["repo"] = event.Repo;
  msg["title"] = event.Title;
  msg["user"] = event.User;
  return json::dump(msg);
}

std::shared_ptr<ForgejoCommenter> Dispatcher::commenterForSlot(const std::string& slotName) const {
  if (auto it = slotCommenters_.find(slotName); it != slotCommenters_.end()) return it->second;
  return commenter_;
}

Result<void> Dispatcher::verifySlotIdentity(const SlotConfig& slot) const {
  http::Request request;
  request.url = slot.URL + "/healthz";
  auto response = client_.send(request);
  if (!response) return fail("healthz unreachable: {}", response.error());
  if (response->status != 200) return fail("healthz returned {}", response->status);
  // A listener that does not say who it is passes: only a different name is refused.
  auto decoded = json::parse(response->body);
  if (!decoded) return {};
  std::string reported;
  if (!json::Reader(*decoded).field("slot", reported).ok()) return {};
  if (reported.empty() || reported == slot.Name) return {};
  return fail("identity mismatch: expected {}, got {}", quote(slot.Name), quote(reported));
}

Result<void> Dispatcher::postToSlot(const SlotConfig& slot, const std::string& body) const {
  http::Request request;
  request.method = "POST";
  request.url = slot.URL + "/wakeup";
  request.body = body;
  request.headers = {{"Content-Type", "application/json"}};
  auto response = client_.send(request);
  if (!response) return fail(response.error());
  if (response->status < 300) return {};
  return fail("slot returned HTTP {}: {}", response->status, trimSpace(response->body));
}

std::map<std::string, slotState> Dispatcher::slotsSnapshot() const {
  std::lock_guard lock(mu_);
  return slots_;
}

std::vector<queuedWork> Dispatcher::queueSnapshot() const {
  std::lock_guard lock(mu_);
  return {queue_.begin(), queue_.end()};
}

void Dispatcher::waitForBackground() { background_.waitAll(); }

void Dispatcher::startDrain() {
  // The lambda captures this, which is why the destructor waits on background_ first.
  background_.start([this] { tryDrainQueue(); });
}

dispatcherState Dispatcher::snapshotForSave() const {
  dispatcherState state;
  std::lock_guard lock(mu_);
  // Only status, assignment and opened PR are persisted; Config, with URL and token, comes from
  // the flags on each start.
  for (const auto& [name, slot] : slots_) {
    state.Slots[name] = persistedSlot{slot.Status, slot.AssignedIssue, slot.AssignedRepo, slot.AssignedAt, slot.OpenedPR};
  }
  state.Queue.assign(queue_.begin(), queue_.end());
  return state;
}

void Dispatcher::save() {
  if (stateFile_.empty()) return;
  // Snapshot and write under one lock, so the file written last holds the latest state.
  std::lock_guard saving(saveMu_);
  const dispatcherState state = snapshotForSave();
  std::string data;
  try {
    data = encodeState(state);
  } catch (const std::exception& e) {
    log::printf("dispatcher: save: marshal failed: {}", e.what());
    return;
  }
  auto written = files::writeAtomic(stateFile_, data, files::AtomicWrite{0644, false, true});
  if (!written) {
    // The failing step is told apart only by the message prefix: "rename " is logged as a rename
    // failure, and anything else as a write failure.
    const bool renaming = written.error().message().rfind("rename ", 0) == 0;
    log::printf("dispatcher: save: {} failed: {}", renaming ? "rename" : "write", written.error());
  }
}

void Dispatcher::load() {
  if (stateFile_.empty()) return;
  auto data = files::readIfExists(stateFile_);
  if (!data) {
    log::printf("dispatcher: load: read failed: {}", data.error());
    return;
  }
  // An absent value, meaning there is no file, leaves the configured state untouched.
  if (!data->has_value()) return;
  auto state = decodeState(**data);
  if (!state) {
    log::printf("dispatcher: load: unmarshal failed: {}", state.error());
    return;
  }
  std::unique_lock lock(mu_);
  for (const auto& [name, stored] : state->Slots) {
    auto it = slots_.find(name);
    if (it == slots_.end()) {
      log::printf("dispatcher: load: ignoring state for unknown slot {}", quote(name));
      continue;
    }
    // OpenedPR is restored for every known slot. The assignment is restored only for a slot that
    // was busy and passes the probe.
    it->second.OpenedPR = stored.OpenedPR;
    if (stored.Status != kStatusBusy) continue;
    const SlotConfig config = it->second.Config;
    // The probe can take up to kSlotTimeout, so mu_ is released for it. The probe works on the
    // copied config rather than on the map entry.
    lock.unlock();
    auto probe = verifySlotIdentity(config);
    lock.lock();
    // On a failed probe, the stored assignment is dropped, and the slot keeps the status it was
    // given at construction.
    if (!probe) {
      log::printf("dispatcher: load: slot {} was busy (issue={}) but healthz failed ({}) \u2014 marking free", name,
                  stored.AssignedIssue, probe.error());
      continue;
    }
    it->second.Status = kStatusBusy;
    it->second.AssignedIssue = stored.AssignedIssue;
    it->second.AssignedRepo = stored.AssignedRepo;
    it->second.AssignedAt = stored.AssignedAt;
    log::printf("dispatcher: load: restored slot {} busy (issue={} repo={})", name, stored.AssignedIssue,
                stored.AssignedRepo);
  }
  // Restored items go behind anything already queued; load itself starts no drain.
  if (!state->Queue.empty()) {
    queue_.insert(queue_.end(), state->Queue.begin(), state->Queue.end());
    log::printf("dispatcher: load: restored {} queued items", state->Queue.size());
  }
}

}  // namespace talvo::dispatcher
