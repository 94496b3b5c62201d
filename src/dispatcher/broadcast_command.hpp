#pragma once
// `dispatcher broadcast`: asks the dispatcher on this machine to fan a message out to every slot.

#include "cli/command.hpp"
#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace talvo::dispatcher {

struct BroadcastOptions {
  std::int64_t dispatcherPort = 18081;
  std::string message;
  std::string event = "broadcast";
};

Result<void> runBroadcast(const BroadcastOptions& options, cli::Io& io);

}  // namespace talvo::dispatcher
