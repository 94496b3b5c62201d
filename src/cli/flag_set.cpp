/*
 * Registers flags in a FlagSet. Each typed registration writes the default into the caller's
 * variable at once and records a Flag that points at that variable, with no shorthand and changed
 * false. Lookups scan in registration order and return the first match. set forwards to
 * setFlagValue, which parses the text and marks the flag changed.
 */
#include "cli/command.hpp"
#include "cli/flag_values.hpp"

namespace talvo::cli {

void FlagSet::add(Flag flag) { flags_.push_back(std::move(flag)); }

void FlagSet::stringVar(std::string* target, std::string name, std::string defaultValue, std::string usage) {
  *target = defaultValue;
  // The target is stored untyped; the FlagType tells setFlagValue how to cast it back, so the
  // variable must outlive the set.
  add(Flag{std::move(name), "", std::move(usage), FlagType::String, std::move(defaultValue), false, target});
}

void FlagSet::intVar(std::int64_t* target, std::string name, std::int64_t defaultValue, std::string usage) {
  *target = defaultValue;
  // Int and Int64 flags both write an int64_t, and the default is kept as decimal text.
  add(Flag{std::move(name), "", std::move(usage), FlagType::Int, std::to_string(defaultValue), false, target});
}

void FlagSet::int64Var(std::int64_t* target, std::string name, std::int64_t defaultValue, std::string usage) {
  *target = defaultValue;
  add(Flag{std::move(name), "", std::move(usage), FlagType::Int64, std::to_string(defaultValue), false, target});
}

void FlagSet::boolVar(bool* target, std::string name, bool defaultValue, std::string usage) {
  *target = defaultValue;
  add(Flag{std::move(name), "", std::move(usage), FlagType::Bool, defaultValue ? "true" : "false", false, target});
}

void FlagSet::stringArrayVar(std::vector<std::string>* target, std::string name, std::string usage) {
  target->clear();
  // The variable is cleared and the default shown as "[]"; the first value set replaces the
  // contents.
  add(Flag{std::move(name), "", std::move(usage), FlagType::StringArray, "[]", false, target});
}

Flag* FlagSet::lookup(std::string_view name) {
  for (auto& flag : flags_)
    if (flag.name == name) return &flag;
  return nullptr;
}

const Flag* FlagSet::lookup(std::string_view name) const {
  for (const auto& flag : flags_)
    if (flag.name == name) return &flag;
  return nullptr;
}

Flag* FlagSet::lookupShorthand(std::string_view shorthand) {
  for (auto& flag : flags_)
    if (!flag.shorthand.empty() && flag.shorthand == shorthand) return &flag;
  return nullptr;
}

Result<void> FlagSet::set(Flag& flag, std::string_view value) { return setFlagValue(flag, value); }

}  // namespace talvo::cli
