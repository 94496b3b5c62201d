#pragma once
// `agent wakeup`: start-up, serving and shutdown of the slot's wakeup listener.

#include "agent/notify.hpp"
#include "agent/relay_flags.hpp"
#include "agent/stop_request.hpp"
#include "cli/command.hpp"
#include "common/settings.hpp"
#include "matrix/sync.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace talvo::agent {

inline constexpr std::int64_t kDefaultListenerPort = 19999;  // slot 1
inline constexpr std::chrono::milliseconds kRelayRefreshPeriod = std::chrono::hours(12);
inline constexpr std::chrono::milliseconds kGracefulStopLimit = std::chrono::seconds(5);

struct WakeupOptions {
  RelayFlags relay;
  std::int64_t port = kDefaultListenerPort;
  std::string slot;
  std::string logFile;
  std::string dispatcherURL = kDefaultDispatcherURL;
  std::string events;
  // Which of these flags were given on the command line.
  bool portGiven = false;
  bool slotGiven = false;
  bool logFileGiven = false;

  // Not flags. The deployment's homeserver and the periods; in-process runs change them.
  std::string homeserver = settings::kMatrixHomeserverURL;
  std::chrono::milliseconds refreshPeriod = kRelayRefreshPeriod;
  matrix::SyncTiming syncTiming;
  // SIGINT/SIGTERM start the shutdown; an in-process caller turns this off and uses `stop`.
  bool handleSignals = true;
  std::shared_ptr<StopRequest> stop = std::make_shared<StopRequest>();
};

// Runs the listener until the first SIGINT/SIGTERM (or stop->request()). WAKEUP lines go to
// the log file, or to standard output (descriptor 1) without one; progress to io.err.
Result<void> runWakeup(const WakeupOptions& options, cli::Io& io);

}  // namespace talvo::agent
