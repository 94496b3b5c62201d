#include "provisioning/slot_username.hpp"

namespace talvo::provisioning {

// The pattern "-(\d+)$" scanned by hand: the run of ASCII digits that ends the name, when a
// hyphen stands right before it. (std::regex trips GCC 12's uninitialised-use warning under
// the sanitizer builds, and this is the whole of what the pattern matches.)
std::optional<std::string> slotNumberSuffix(const std::string& slot) {
  std::size_t start = slot.size();
  while (start > 0 && slot[start - 1] >= '0' && slot[start - 1] <= '9') --start;
  if (start == slot.size() || start == 0 || slot[start - 1] != '-') return std::nullopt;
  return slot.substr(start);
}

std::string slotUsername(const std::string& operatorName, const std::string& slot) {
  if (operatorName.empty()) return slot + "-bot";
  if (const auto number = slotNumberSuffix(slot)) return "claude-" + operatorName + "-" + *number;
  return "claude-" + operatorName + "-" + slot;
}

}  // namespace talvo::provisioning
