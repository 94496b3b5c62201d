/*
 * Runs the one-shot agent commands. register and deregister check the watch target and URL before
 * calling the relay. slot-info prints the detected slot, and done and opened-pr send their notices
 * to the dispatcher. An explicit --slot is used first, and the slot is otherwise detected from the
 * working directory. Each command prints one confirmation on success and otherwise returns a
 * prefixed error.
 */
#include "agent/one_shot.hpp"

#include "agent/lenient_int.hpp"
#include "common/json.hpp"
#include "common/quote.hpp"
#include "shell/relay.hpp"
#include "shell/slot.hpp"

#include <fmt/format.h>

#include <ostream>

namespace talvo::agent {
namespace {

Result<void> checkWatchTarget(const RelayFlags& flags) {
  // A wildcard registration belongs to a running listener only.
  if (flags.issue == 0 && flags.branch.empty()) return fail("one of --issue or --branch is required");
  return {};
}

Result<std::string> slotName(const SlotNoticeOptions& options) {
  if (!options.slot.empty()) return options.slot;
  auto info = shell::currentSlotInfo();
  if (!info) return fail("--slot not set and could not auto-detect from path: {}", info.error());
  return info->name;
}

}  // namespace

Result<void> runRegister(const RelayFlags& flags, cli::Io& io) {
  // The target check runs before the URL check, so when both are missing the target error is
  // reported.
  if (auto checked = checkWatchTarget(flags); !checked) return checked;
  if (flags.url.empty()) return fail("--url is required for register");
  if (auto done = shell::relayRegister(flags.relay, flags.repo, flags.issue, flags.branch, flags.url); !done) {
    return fail("registering: {}", done.error());
  }
  io.out << fmt::format("registered: relay={} repo={} url={}\n", flags.relay, flags.repo, flags.url);
  return {};
}

Result<void> runDeregister(const RelayFlags& flags, cli::Io& io) {
  if (auto checked = checkWatchTarget(flags); !checked) return checked;
  if (flags.url.empty()) return fail("--url is required for deregister");
  if (auto done = shell::relayDeregister(flags.relay, flags.repo, flags.issue, flags.branch, flags.url); !done) {
    return fail("deregistering: {}", done.error());
  }
  io.out << fmt::format("deregistered: relay={} repo={} url={}\n", flags.relay, flags.repo, flags.url);
  return {};
}

Result<void> runSlotInfo(cli::Io& io) {
  auto info = shell::currentSlotInfo();
  if (!info) return fail(info.error());
  io.out << fmt::format("slot={}\nport={}\n", info->name, info->port);
  return {};
}

Result<void> runDone(const SlotNoticeOptions& options, cli::Io& io) {
  auto slot = slotName(options);
  if (!slot) return fail(slot.error());
  if (auto notified = notifyDispatcherDone(options.dispatcherURL, *slot); !notified) {
    return fail("notifying dispatcher: {}", notified.error());
  }
  io.out << fmt::format("slot {} marked free\n", *slot);
  return {};
}

Result<void> runOpenedPR(const SlotNoticeOptions& options, const std::string& prArgument, cli::Io& io) {
  auto slot = slotName(options);
  if (!slot) return fail(slot.error());
  const auto pr = scanLenientInt(prArgument);
  // The lenient scan accepts "180abc" and "0x_b4" as 180; "0" and "-5" are rejected by the
  // positivity check.
  if (!pr || *pr <= 0) return fail("pr must be a positive integer, got {}", quote(prArgument));

  json::Ordered body;
  body["pr"] = *pr;
  body["slot"] = *slot;
  auto answer = postToDispatcher(options.dispatcherURL, "/slot/opened-pr", json::dump(body));
  if (!answer) return fail("notifying dispatcher: {}", answer.error());
  // As with the slot-free notice, a status of 300 or more fails and carries the dispatcher's body.
  if (answer->status >= 300) return fail("HTTP {}: {}", answer->status, answer->body);
  io.out << fmt::format("slot {} recorded opened PR #{}\n", *slot, *pr);
  return {};
}

}  // namespace talvo::agent
