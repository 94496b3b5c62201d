#include "provisioning/slot_username.hpp"

#include <regex>

namespace talvo::provisioning {

namespace {

// Compiled once at start-up; \d is ASCII only in the classic locale.
const std::regex kSlotNumber(R"(-(\d+)$)");

}  // namespace

std::optional<std::string> slotNumberSuffix(const std::string& slot) {
  std::smatch match;
  if (!std::regex_search(slot, match, kSlotNumber)) return std::nullopt;
  return match[1].str();
}

std::string slotUsername(const std::string& operatorName, const std::string& slot) {
  if (operatorName.empty()) return slot + "-bot";
  if (const auto number = slotNumberSuffix(slot)) return "claude-" + operatorName + "-" + *number;
  return "claude-" + operatorName + "-" + slot;
}

}  // namespace talvo::provisioning
