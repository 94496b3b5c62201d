#pragma once
// The rule that turns a slot name into the name of its bot account, shared by Forgejo and
// Matrix provisioning.

#include <optional>
#include <string>

namespace talvo::provisioning {

// Without an operator: "<slot>-bot". With one: "claude-<operator>-<N>" when the slot name
// ends in "-<digits>" (digits kept as written), else "claude-<operator>-<slot>".
std::string slotUsername(const std::string& operatorName, const std::string& slot);

// The digits after the final hyphen when the slot name ends in "-<digits>".
std::optional<std::string> slotNumberSuffix(const std::string& slot);

}  // namespace talvo::provisioning
