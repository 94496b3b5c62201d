#pragma once
// The six relay flags shared by `agent wakeup`, `agent register` and `agent deregister`.

#include "cli/command.hpp"

#include <cstdint>
#include <string>

namespace talvo::agent {

inline constexpr const char* kDefaultRepo = "corvane/talvo";

struct RelayFlags {
  std::string relay;    // relay base URL
  std::string repo;     // owner/name
  std::int64_t issue = 0;
  std::string branch;
  bool all = false;     // wildcard: only satisfies the watch-target check of `agent wakeup`
  std::string url;      // listener URL; empty lets `agent wakeup` detect it
};

// Declares the flags as local flags of `command`, bound to `flags`.
void addRelayFlags(cli::Command& command, RelayFlags& flags);

}  // namespace talvo::agent
