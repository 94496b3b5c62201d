/*
 * Implements the command tree's setters and lookups. Each setter returns the command so calls can
 * be chained. add takes ownership of a child, sets the child's parent to this command and returns
 * the stored child. That reference stays valid as more children are added, because the vector
 * holds unique pointers. Flag lookup and commandPath both walk the parent chain upward.
 */
#include "cli/command.hpp"

namespace talvo::cli {

Command::Command(std::string use, std::string shortHelp) : use_(std::move(use)), short_(std::move(shortHelp)) {}

Command& Command::setLong(std::string text) {
  long_ = std::move(text);
  return *this;
}

Command& Command::setExample(std::string text) {
  example_ = std::move(text);
  return *this;
}

Command& Command::setArgs(Args rule) {
  args_ = rule;
  return *this;
}

Command& Command::setRun(RunFn run) {
  run_ = std::move(run);
  return *this;
}

Command& Command::setHidden(bool hidden) {
  hidden_ = hidden;
  return *this;
}

Command& Command::setDisableFlagParsing(bool disable) {
  disableFlagParsing_ = disable;
  return *this;
}

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  commands_.push_back(std::move(child));
  return *commands_.back();
}

Command& Command::add(std::string use, std::string shortHelp) {
  return add(std::make_unique<Command>(std::move(use), std::move(shortHelp)));
}

bool Command::changed(std::string_view flagName) const {
  // A command's own flags first; from its ancestors only the persistent ones reach it.
  if (const Flag* flag = flags_.lookup(flagName)) return flag->changed;
  if (const Flag* flag = persistentFlags_.lookup(flagName)) return flag->changed;
  // For "talvo agent done", a name not found locally is looked up in agent's and then talvo's
  // persistent flags, nearest first, so a nearer flag shadows a farther one with the same name.
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    if (const Flag* flag = c->persistentFlags_.lookup(flagName)) return flag->changed;
  }
  return false;
}

// With no space, find returns npos and substr takes the whole Use; "done [slot]" gives "done".
std::string Command::name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

Command* Command::findByUse(std::string_view use) const {
  for (const auto& child : commands_)
    if (child->use_ == use) return child.get();
  return nullptr;
}

Command* Command::findByName(std::string_view name) const {
  for (const auto& child : commands_)
    if (child->name() == name) return child.get();
  return nullptr;
}

}  // namespace talvo::cli
