/*
 * Builds one command's view of its flags as pointers into the flag sets of the command and its
 * ancestors, plus a help flag owned by the scope itself. The constructor fills local_ first so
 * that ancestors' persistent flags of the same name are left out, then sorts both lists by name.
 * find and findShorthand search local before inherited. Because local_ can point at help_ inside
 * the scope, the scope cannot be copied and its pointers are valid only while it lives.
 */
#include "cli/flag_scope.hpp"

#include <algorithm>

namespace talvo::cli {
namespace {

bool hasName(const std::vector<Flag*>& flags, std::string_view name) {
  return std::any_of(flags.begin(), flags.end(), [&](const Flag* f) { return f->name == name; });
}

// Flags are stored in their command; the scope hands out mutable pointers because the
// parser writes values and "changed" marks through them. The command itself is never const
// where the tree is built, so this is sound.
void addAll(std::vector<Flag*>& into, const FlagSet& set, const std::vector<Flag*>& shadowing) {
  // The first flag of a name wins; own flags are added before persistent ones, so a persistent
  // flag named like a plain one is dropped.
  for (const Flag& flag : set.all()) {
    if (!hasName(into, flag.name) && !hasName(shadowing, flag.name)) into.push_back(const_cast<Flag*>(&flag));
  }
}

void sortByName(std::vector<Flag*>& flags) {
  std::stable_sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
}

}  // namespace

FlagScope::FlagScope(const Command& command) {
  addAll(local_, command.flags(), {});
  addAll(local_, command.persistentFlags(), {});
  // The built-in help flag is added only if no flag is named "help"; it takes shorthand "h" unless
  // a local flag already has it, and it writes into helpValue_, which helpRequested reads.
  if (!hasName(local_, "help")) {
    const bool shorthandTaken =
        std::any_of(local_.begin(), local_.end(), [](const Flag* f) { return f->shorthand == "h"; });
    help_ = Flag{"help", shorthandTaken ? "" : "h", "help for " + command.name(), FlagType::Bool, "false", false,
                 &helpValue_};
    local_.push_back(&help_);
  }
  // Nearest ancestor first, so a closer persistent flag hides a farther one of the same name.
  for (const Command* ancestor = command.parent(); ancestor != nullptr; ancestor = ancestor->parent()) {
    addAll(inherited_, ancestor->persistentFlags(), local_);
  }
  sortByName(local_);
  sortByName(inherited_);
}

Flag* FlagScope::find(std::string_view name) const {
  for (Flag* flag : local_)
    if (flag->name == name) return flag;
  for (Flag* flag : inherited_)
    if (flag->name == name) return flag;
  return nullptr;
}

Flag* FlagScope::findShorthand(char letter) const {
  // The wanted shorthand is a one-character view, so flags with an empty shorthand never match.
  const std::string_view wanted(&letter, 1);
  for (Flag* flag : local_)
    if (flag->shorthand == wanted) return flag;
  for (Flag* flag : inherited_)
    if (flag->shorthand == wanted) return flag;
  return nullptr;
}

bool FlagScope::isBool(std::string_view name) const {
  const Flag* flag = find(name);
  return flag != nullptr && flag->type == FlagType::Bool;
}

bool FlagScope::isBoolShorthand(char letter) const {
  const Flag* flag = findShorthand(letter);
  return flag != nullptr && flag->type == FlagType::Bool;
}

}  // namespace talvo::cli
