#pragma once
// The flags one command accepts and shows: its own (local and persistent) plus the built-in
// help flag, then the persistent flags its ancestors declare and it does not shadow.

#include "cli/command.hpp"

#include <vector>

namespace talvo::cli {

class FlagScope {
 public:
  explicit FlagScope(const Command& command);
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

  // Sorted by name, as help lists them.
  const std::vector<Flag*>& local() const { return local_; }
  const std::vector<Flag*>& inherited() const { return inherited_; }

  Flag* find(std::string_view name) const;
  Flag* findShorthand(char letter) const;
  bool isBool(std::string_view name) const;
  bool isBoolShorthand(char letter) const;

  // Whether -h/--help was given while parsing into this scope.
  bool helpRequested() const { return helpValue_; }

 private:
  Flag help_;
  bool helpValue_ = false;
  std::vector<Flag*> local_;
  std::vector<Flag*> inherited_;
};

}  // namespace talvo::cli
