/*
 * Turns "--slot name=URL" values into SlotConfigs in flag order, then sets "--slot-token
 * name=token" values on them. Both split at the first '=', so URLs and tokens may contain '=' but
 * names cannot. Both reject a value with no '=' or with an empty side. Duplicate slot names are
 * all kept.
 */
#include "common/quote.hpp"
#include "dispatcher/run_command.hpp"

#include <algorithm>

namespace talvo::dispatcher {

Result<std::vector<SlotConfig>> parseSlotFlags(const std::vector<std::string>& values) {
  std::vector<SlotConfig> slots;
  for (const auto& value : values) {
    const auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
      return fail("invalid --slot {}: expected name=URL", quote(value));
    }
    // The token starts empty and is filled later only by applySlotTokens.
    slots.push_back(SlotConfig{value.substr(0, eq), value.substr(eq + 1), ""});
  }
  return slots;
}

Result<void> applySlotTokens(std::vector<SlotConfig>& slots, const std::vector<std::string>& values) {
  for (const auto& value : values) {
    const auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) {
      return fail("invalid --slot-token {}: expected name=token", quote(value));
    }
    const std::string name = value.substr(0, eq);
    // The later of two --slot values with one name is the one the dispatcher keeps.
    auto slot = std::find_if(slots.rbegin(), slots.rend(), [&](const SlotConfig& s) { return s.Name == name; });
    if (slot == slots.rend()) return fail("--slot-token {}: no --slot named {}", quote(value), quote(name));
    slot->Token = value.substr(eq + 1);
  }
  return {};
}

}  // namespace talvo::dispatcher
