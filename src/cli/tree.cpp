/*
 * Classifies commands for help and suggestions: the order children are listed in, which are
 * listed, and which count as help topics.
 */
#include "cli/tree.hpp"

#include <algorithm>

namespace talvo::cli {

std::vector<const Command*> sortedChildren(const Command& command) {
  std::vector<const Command*> children;
  for (const auto& child : command.commands()) children.push_back(child.get());
  // stable_sort keeps children with equal names in the order they were added.
  std::stable_sort(children.begin(), children.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return children;
}

bool isHelpCommand(const Command& command) {
  // Only a direct child of the root whose name and use both match counts, so a help command deeper
  // down is treated like any other.
  return command.parent() != nullptr && command.parent()->parent() == nullptr && command.name() == "help" &&
         command.use() == "help [command]";
}

bool hasAvailableSubCommands(const Command& command) {
  const auto& children = command.commands();
  return std::any_of(children.begin(), children.end(), [](const auto& child) { return isAvailable(*child); });
}

bool isAvailable(const Command& command) {
  if (command.hidden() || isHelpCommand(command)) return false;
  // Mutually recursive with hasAvailableSubCommands: a group that cannot run is listed only when
  // some visible descendant can.
  return command.runnable() || hasAvailableSubCommands(command);
}

bool isAdditionalHelpTopic(const Command& command) {
  if (command.runnable() || command.hidden()) return false;
  const auto& children = command.commands();
  // all_of over no children is true, so a visible command that cannot run and has no children is a
  // topic.
  return std::all_of(children.begin(), children.end(),
                     [](const auto& child) { return isAdditionalHelpTopic(*child); });
}

}  // namespace talvo::cli
