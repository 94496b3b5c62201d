#pragma once
// Slot identity and local discovery: slot name and port from the working copy's path, the
// LAN address, and the repository of the git remote.

#include "common/error.hpp"

#include <cstdint>
#include <string>

namespace talvo::shell {

struct SlotInfo {
  std::string name;  // the slot directory's base name, e.g. talvo-slot-3
  int port = 0;      // 19998 + N
};

int slotPort(std::int64_t n);
Result<SlotInfo> slotInfoFromPath(const std::string& path);
Result<SlotInfo> currentSlotInfo();
Result<std::string> lanIP();
Result<std::string> repoFromGitRemote();

}  // namespace talvo::shell
