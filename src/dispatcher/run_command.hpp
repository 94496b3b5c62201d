#pragma once
// `dispatcher run`: the long-running dispatcher process, and the parsing of its slot flags.

#include "cli/command.hpp"
#include "common/error.hpp"
#include "dispatcher/state.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo::dispatcher {

// The relay forgets registrations that are not renewed; renew well within its limit.
inline constexpr std::chrono::hours kRelayRefreshPeriod{12};
inline constexpr const char* kDefaultStateFile = "/tmp/talvo-dispatcher-state.json";
inline constexpr std::int64_t kDefaultPort = 18081;

struct RunOptions {
  std::string repo;
  std::string relay;
  std::int64_t port = kDefaultPort;
  std::vector<std::string> slots;
  std::vector<std::string> slotTokens;
  std::string forgejoURL;
  std::string forgejoToken;
  std::string matrixBotToken;
  std::string matrixSyncToken;
  std::string matrixHomeserver;
  std::string stateFile;
  // Period of the relay re-registration (tests shorten it).
  std::chrono::milliseconds refreshPeriod = kRelayRefreshPeriod;
};

// The --slot values as slot configurations, in flag order.
Result<std::vector<SlotConfig>> parseSlotFlags(const std::vector<std::string>& values);
// Sets the tokens of --slot-token values on the named slots.
Result<void> applySlotTokens(std::vector<SlotConfig>& slots, const std::vector<std::string>& values);

// Runs until the first SIGINT or SIGTERM; returns an error for start-up failures and for
// serving failures other than the shutdown.
Result<void> runDispatcher(const RunOptions& options, cli::Io& io);

// The Matrix message that asks the agents for work: "!claude" at the start, any letter case.
struct matrixRequest {
  bool isRequest = false;
  std::string intent;
};
matrixRequest parseMatrixRequest(const std::string& body);

}  // namespace talvo::dispatcher
