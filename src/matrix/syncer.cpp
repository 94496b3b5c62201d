/*
 * Runs the sync loop. It learns the account's own ID through whoami when none was given, then does
 * one initial sync: invitations pending in that answer are accepted, but its messages are never
 * delivered. Each later sync resumes from the previous next_batch, accepts new invitations and
 * passes plain-text messages from others to the callback, but only for rooms that shouldProcess
 * admits. rooms_ is guarded by a shared mutex, so AddRoom may be called from another thread while
 * Run reads the set.
 */
#include "matrix/sync.hpp"

#include <mutex>

namespace talvo::matrix {
namespace {

// The body of a plain-text message worth delivering, or empty.
std::string deliverableBody(const matrixRoomEvent& event, const std::string& ownID) {
  // Events that are not messages, events sent by the account itself and events without content are
  // dropped.
  if (event.type != "m.room.message" || event.sender == ownID || !event.content) return "";
  std::string msgtype;
  std::string body;
  json::Reader reader(*event.content, "message content");
  reader.field("msgtype", msgtype).field("body", body);
  // A content that does not read as a message is skipped without a word.
  if (!reader.ok() || !event.content->is_object() || msgtype != "m.text") return "";
  return body;
}

// "5s"; a shortened delay reads "50ms".
std::string delayText(std::chrono::milliseconds delay) {
  // 5000 gives "5s", 50 gives "50ms" and 1500 gives "1500ms".
  if (delay.count() % 1000 == 0) return fmt::format("{}s", delay.count() / 1000);
  return fmt::format("{}ms", delay.count());
}

}  // namespace

matrixSyncer::matrixSyncer(std::shared_ptr<matrixSyncClient> client, std::string mxid, bool watchAll,
                           MessageCallback onMessage, LogFunction logf)
    : client_(std::move(client)),
      mxid_(std::move(mxid)),
      watchAll_(watchAll),
      onMessage_(std::move(onMessage)),
      logf_(std::move(logf)) {}

void matrixSyncer::AddRoom(const std::string& roomID) {
  // Empty IDs are ignored, so they never enter the set.
  if (roomID.empty()) return;
  std::unique_lock lock(mu_);
  rooms_.insert(roomID);
}

bool matrixSyncer::shouldProcess(const std::string& roomID) const {
  // With watchAll set, every room passes without taking the lock.
  if (watchAll_) return true;
  std::shared_lock lock(mu_);
  return rooms_.count(roomID) > 0;
}

Result<void> matrixSyncer::Run(const Context& ctx) {
  auto log = [this](const std::string& line) {
    if (logf_) logf_(line);
  };
  auto acceptInvites = [&](const std::vector<std::string>& invites, const char* what) {
    for (const auto& roomID : invites) {
      log(fmt::format("matrix sync: accepting {} to {}", what, roomID));
      // A failed join is only logged. The room is not added, so unless watchAll is set its
      // messages stay filtered out.
      if (auto joined = client_->joinRoom(roomID); !joined) {
        log(fmt::format("matrix sync: join {} failed: {}", roomID, joined.error()));
      } else {
        AddRoom(roomID);
      }
    }
  };

  if (mxid_.empty()) {
    auto own = client_->whoami();
    if (!own) return fail("whoami: {}", own.error());
    // Run fills in mxid_ itself; deliverableBody compares each sender against it to skip the
    // account's own messages.
    mxid_ = *own;
  }
  log(fmt::format("matrix sync: running as {}", mxid_));

  // Messages already in the first answer were written before the loop started: not handed on.
  auto initial = client_->sync(ctx, "");
  if (!initial) return fail("initial sync: {}", initial.error());
  // Starting from the initial next_batch is what skips the messages that were already in the first
  // answer.
  std::string since = initial->next_batch;
  acceptInvites(initial->invite, "pending invite");
  log("matrix sync: initial sync complete, entering loop");

  for (;;) {
    // The context is checked between syncs and during the retry wait, not inside a running sync.
    if (ctx.done()) return {};
    auto response = client_->sync(ctx, since);
    if (!response) {
      log(fmt::format("matrix sync: sync error: {} \u2014 retrying in {}", response.error(),
                      delayText(client_->timing().retryDelay)));
      // If the context ends during the wait, Run returns without an error.
      if (ctx.waitFor(client_->timing().retryDelay)) return {};
      continue;
    }
    // since advances only after a successful sync, so a failed one is retried from the same point.
    since = response->next_batch;
    acceptInvites(response->invite, "invite");
    for (const auto& [roomID, events] : response->join) {
      if (!shouldProcess(roomID)) continue;
      for (const auto& event : events) {
        const std::string body = deliverableBody(event, mxid_);
        // The callback is optional; without one, messages are read and dropped.
        if (!body.empty() && onMessage_) onMessage_(roomID, event.sender, body);
      }
    }
  }
}

std::shared_ptr<matrixSyncer> newMatrixSyncer(std::shared_ptr<matrixSyncClient> client, const std::string& mxid,
                                              bool watchAll, MessageCallback onMessage, LogFunction logf) {
  return std::make_shared<matrixSyncer>(std::move(client), mxid, watchAll, std::move(onMessage), std::move(logf));
}

}  // namespace talvo::matrix
