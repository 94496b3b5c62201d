// Event routing: "/claude" requests to slots, stops, the queue and its drain.

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"
#include "dispatcher/dispatcher.hpp"
#include "dispatcher/text.hpp"

#include <algorithm>

namespace talvo::dispatcher {
namespace {

constexpr std::string_view kClaude = "/claude";

std::string pickedUpText(const std::string& slot, const std::string& intent) {
  return fmt::format("Picked up by **{}** \u2014 I'll get started on: {}", slot, intent);
}

std::string stopMessage(const std::string& repo, std::int64_t issue) {
  json::Value msg = json::Value::object();
  msg["event"] = "stop";
  msg["issue"] = issue;
  msg["repo"] = repo;
  return json::dump(msg);
}

void markAssigned(slotState& slot, const wakeupEvent& event) {
  slot.Status = kStatusBusy;
  slot.AssignedIssue = event.Issue;
  slot.AssignedRepo = event.Repo;
  slot.AssignedAt = Timestamp::now();
}

}  // namespace

claudeCommand parseClaudeCommand(std::string_view comment) {
  claudeCommand command;
  const std::size_t at = findNoCase(comment, kClaude);
  if (at == std::string_view::npos) return command;
  command.found = true;
  std::string_view rest = trimSpace(comment.substr(at + kClaude.size()));
  if (auto newline = rest.find('\n'); newline != std::string_view::npos) rest = rest.substr(0, newline);
  rest = trimSpace(rest);
  const std::string lowered = asciiLower(rest);
  command.stop = lowered == "stop" || lowered == "cancel";
  if (!command.stop) command.intent = std::string(rest);
  return command;
}

void Dispatcher::HandleWakeup(const http::ServerRequest& request, http::ServerResponse& response) {
  if (request.method != "POST") return response.text(405, "method not allowed");
  if (request.bodyReadFailed) return response.text(400, "failed to read body");
  // A body cut at the limit does not decode either.
  auto event = request.bodyTruncated ? Result<wakeupEvent>(fail("body too large")) : parseEvent(request.body);
  if (!event) return response.text(400, "invalid JSON");
  if (event->Event == "issue_comment") {
    handleIssueComment(*event);
  } else if (event->Event == "matrix_message") {
    handleMatrixMessage(*event);
  } else if (event->Event == "pull_request_closed") {
    handlePullRequestClosed(*event);
  } else if (event->Event == "action_run") {
    log::printf("dispatcher: action_run event repo={} branch={} status={} (no action)", event->Repo, event->Branch,
                event->Status);
  } else {
    log::printf("dispatcher: ignoring event type {}", quote(event->Event));
  }
  response.status = 200;
}

void Dispatcher::handleIssueComment(const wakeupEvent& event) {
  const claudeCommand command = parseClaudeCommand(event.Comment);
  if (!command.found) return;
  if (command.stop) {
    stopSlotForIssue(event.Repo, event.Issue);
    if (auto posted = commenter_->PostComment(event.Repo, event.Issue, "Stopping work on this issue."); !posted) {
      log::printf("dispatcher: post stop-ack comment failed: {}", posted.error());
    }
    return;
  }
  dispatchIssue(command.intent.empty() ? kNoInstructions : command.intent, event);
}

void Dispatcher::handleMatrixMessage(const wakeupEvent& event) {
  std::string intent(trimSpace(event.Comment));
  if (intent.empty()) intent = kNoInstructions;
  log::printf("dispatcher: matrix_message room={} user={} intent={}", event.MatrixRoomID, event.User, quote(intent));
  dispatchIssue(intent, event);
}

void Dispatcher::handlePullRequestClosed(const wakeupEvent& event) {
  log::printf("dispatcher: PR#{} {} in repo={} \u2014 stopping any assigned slot", event.Issue, event.Status,
              event.Repo);
  stopSlotForIssue(event.Repo, event.Issue);
}

void Dispatcher::dispatchIssue(const std::string& intent, const wakeupEvent& event) {
  enum class Outcome { Ended, FollowUp, PROwner, Assigned, Queued, Updated };
  Outcome outcome = Outcome::Ended;
  std::string chosen;
  std::size_t queueLength = 0;
  {
    // Held through every probe and POST, so that routing decisions never interleave.
    std::lock_guard lock(mu_);
    slotState* followUp = nullptr;
    slotState* owner = nullptr;
    for (auto& [name, slot] : slots_) {
      if (slot.Status == kStatusBusy && slot.AssignedRepo == event.Repo && slot.AssignedIssue == event.Issue) {
        followUp = &slot;
        break;
      }
    }
    if (followUp == nullptr && event.Issue != 0) {
      for (auto& [name, slot] : slots_) {
        if (slot.Status == kStatusFree && !slot.reserved && slot.OpenedPR == event.Issue) {
          owner = &slot;
          break;
        }
      }
    }
    if (followUp != nullptr) {
      const std::string& name = followUp->Config.Name;
      if (auto posted = postToSlot(followUp->Config, dispatchMsg(intent, name, event)); !posted) {
        log::printf("dispatcher: sticky slot {} unreachable: {}", name, posted.error());
        return;
      }
      outcome = Outcome::FollowUp;
      chosen = name;
    } else if (owner != nullptr) {
      const std::string& name = owner->Config.Name;
      if (auto probe = verifySlotIdentity(owner->Config); !probe) {
        log::printf("dispatcher: PR-owner slot {} identity check failed: {}", name, probe.error());
        return;
      }
      if (auto posted = postToSlot(owner->Config, dispatchMsg(intent, name, event)); !posted) {
        log::printf("dispatcher: PR-owner slot {} unreachable: {}", name, posted.error());
        return;
      }
      markAssigned(*owner, event);
      owner->OpenedPR = 0;
      outcome = Outcome::PROwner;
      chosen = name;
    } else {
      for (auto& [name, slot] : slots_) {
        if (slot.Status != kStatusFree || slot.reserved) continue;
        if (auto probe = verifySlotIdentity(slot.Config); !probe) {
          log::printf("dispatcher: slot {} identity check failed: {}", name, probe.error());
          continue;
        }
        if (auto posted = postToSlot(slot.Config, dispatchMsg(intent, name, event)); !posted) {
          log::printf("dispatcher: slot {} unreachable: {}", name, posted.error());
          continue;
        }
        markAssigned(slot, event);
        outcome = Outcome::Assigned;
        chosen = name;
        break;
      }
      if (outcome != Outcome::Assigned) {
        auto same = std::find_if(queue_.begin(), queue_.end(), [&](const queuedWork& work) {
          return work.Evt.Repo == event.Repo && work.Evt.Issue == event.Issue;
        });
        if (same != queue_.end()) {
          same->Evt = event;
          same->Intent = intent;
          outcome = Outcome::Updated;
        } else {
          queue_.push_back(queuedWork{event, intent});
          outcome = Outcome::Queued;
        }
        queueLength = queue_.size();
      }
    }
  }

  save();

  auto acknowledge = [&](const std::shared_ptr<ForgejoCommenter>& commenter, const std::string& text,
                         const char* failure) {
    if (event.Repo.empty()) return;
    if (auto posted = commenter->PostComment(event.Repo, event.Issue, text); !posted) {
      log::printf("dispatcher: {} failed: {}", failure, posted.error());
    }
  };
  switch (outcome) {
    case Outcome::FollowUp:
      log::printf("dispatcher: routed follow-up for issue={} repo={} to existing slot={}", event.Issue, event.Repo,
                  chosen);
      acknowledge(commenterForSlot(chosen), fmt::format("**{}** received your follow-up: {}", chosen, intent),
                  "post follow-up ack comment");
      break;
    case Outcome::PROwner:
      log::printf("dispatcher: routed PR follow-up for issue={} repo={} to PR-owner slot={}", event.Issue, event.Repo,
                  chosen);
      acknowledge(commenterForSlot(chosen), pickedUpText(chosen, intent), "post PR-owner ack comment");
      break;
    case Outcome::Assigned:
      log::printf("dispatcher: assigned issue={} repo={} to slot={}", event.Issue, event.Repo, chosen);
      acknowledge(commenterForSlot(chosen), pickedUpText(chosen, intent), "post ack comment");
      break;
    case Outcome::Queued:
      log::printf("dispatcher: queued issue={} repo={} (queue len={})", event.Issue, event.Repo, queueLength);
      acknowledge(commenter_,
                  "All slots are currently busy \u2014 your request has been queued and will be picked up when one "
                  "becomes available.",
                  "post queued-ack comment");
      break;
    case Outcome::Updated:
      log::printf("dispatcher: updated queued intent for issue={} repo={}", event.Issue, event.Repo);
      acknowledge(commenter_, fmt::format("Your request is already queued \u2014 updated the intent to: {}", intent),
                  "post queue-update-ack comment");
      break;
    case Outcome::Ended:
      break;
  }
}

void Dispatcher::stopSlotForIssue(const std::string& repo, std::int64_t issue) {
  const std::string message = stopMessage(repo, issue);
  bool freed = false;
  {
    std::lock_guard lock(mu_);
    for (auto& [name, slot] : slots_) {
      if (slot.Status != kStatusBusy || slot.AssignedRepo != repo || slot.AssignedIssue != issue) continue;
      if (auto posted = postToSlot(slot.Config, message); !posted) {
        log::printf("dispatcher: stop signal to slot {} failed: {}", name, posted.error());
      }
      slot.Status = kStatusFree;
      slot.AssignedIssue = 0;
      slot.AssignedRepo.clear();
      slot.OpenedPR = 0;
      log::printf("dispatcher: slot {} marked free after stop", name);
      freed = true;
      break;
    }
  }
  if (freed) {
    save();
    startDrain();
    return;
  }
  log::printf("dispatcher: no busy slot found for stop: repo={} issue={}", repo, issue);
}

void Dispatcher::tryDrainQueue() {
  queuedWork item;
  SlotConfig config;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return;
    auto free = std::find_if(slots_.begin(), slots_.end(), [](const auto& entry) {
      return entry.second.Status == kStatusFree && !entry.second.reserved;
    });
    if (free == slots_.end()) return;
    item = std::move(queue_.front());
    queue_.pop_front();
    // Still "free" to every view, but no other routing may pick it until this drain ends.
    free->second.reserved = true;
    config = free->second.Config;
  }
  auto giveBack = [&] {
    std::lock_guard lock(mu_);
    queue_.push_front(item);
    slots_.at(config.Name).reserved = false;
  };
  if (auto probe = verifySlotIdentity(config); !probe) {
    log::printf("dispatcher: queue drain: slot {} identity check failed: {}", config.Name, probe.error());
    giveBack();
    return;
  }
  if (auto posted = postToSlot(config, dispatchMsg(item.Intent, config.Name, item.Evt)); !posted) {
    log::printf("dispatcher: queue drain: slot {} unreachable: {}", config.Name, posted.error());
    giveBack();
    return;
  }
  {
    std::lock_guard lock(mu_);
    slotState& slot = slots_.at(config.Name);
    markAssigned(slot, item.Evt);
    slot.reserved = false;
  }
  save();
  log::printf("dispatcher: queue drain: assigned issue={} repo={} to slot={}", item.Evt.Issue, item.Evt.Repo,
              config.Name);
  if (!item.Evt.Repo.empty()) {
    if (auto posted = commenterForSlot(config.Name)->PostComment(item.Evt.Repo, item.Evt.Issue,
                                                                   pickedUpText(config.Name, item.Intent));
        !posted) {
      log::printf("dispatcher: post queue-drain ack failed: {}", posted.error());
    }
  }
}

}  // namespace talvo::dispatcher
