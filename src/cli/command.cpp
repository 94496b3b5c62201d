// Preliminary implementation: enough to register and dispatch commands with their flags.
// Help layout, suggestions and completion come with the full command shell.

#include "cli/command.hpp"

#include "common/quote.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <optional>

namespace talvo::cli {

Args Args::any() { return Args(); }
Args Args::none() {
  Args a;
  a.kind_ = Kind::None;
  return a;
}
Args Args::exact(int count) {
  Args a;
  a.kind_ = Kind::Exact;
  a.min_ = a.max_ = count;
  return a;
}
Args Args::range(int min, int max) {
  Args a;
  a.kind_ = Kind::Range;
  a.min_ = min;
  a.max_ = max;
  return a;
}

Result<void> Args::check(const std::vector<std::string>& args, std::string_view commandPath) const {
  const int n = static_cast<int>(args.size());
  switch (kind_) {
    case Kind::Any: return {};
    case Kind::None:
      if (n > 0) return fail("unknown command {} for {}", quote(args[0]), quote(commandPath));
      return {};
    case Kind::Exact:
      if (n != min_) return fail("accepts {} arg(s), received {}", min_, n);
      return {};
    case Kind::Range:
      if (n < min_ || n > max_) return fail("accepts between {} and {} arg(s), received {}", min_, max_, n);
      return {};
  }
  return {};
}

void FlagSet::add(Flag flag) { flags_.push_back(std::move(flag)); }

void FlagSet::stringVar(std::string* target, std::string name, std::string defaultValue, std::string usage) {
  *target = defaultValue;
  add(Flag{std::move(name), "", std::move(usage), FlagType::String, std::move(defaultValue), false, target});
}
void FlagSet::intVar(std::int64_t* target, std::string name, std::int64_t defaultValue, std::string usage) {
  *target = defaultValue;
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
  add(Flag{std::move(name), "", std::move(usage), FlagType::StringArray, "[]", false, target});
}

Flag* FlagSet::lookup(std::string_view name) {
  for (auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}
const Flag* FlagSet::lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}
Flag* FlagSet::lookupShorthand(std::string_view shorthand) {
  for (auto& f : flags_)
    if (!f.shorthand.empty() && f.shorthand == shorthand) return &f;
  return nullptr;
}

Result<void> FlagSet::set(Flag& flag, std::string_view value) {
  const std::string text(value);
  switch (flag.type) {
    case FlagType::String: *static_cast<std::string*>(flag.target) = text; break;
    case FlagType::StringArray: {
      auto* values = static_cast<std::vector<std::string>*>(flag.target);
      if (!flag.changed) values->clear();
      values->push_back(text);
      break;
    }
    case FlagType::Bool:
      if (text == "true" || text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "True") {
        *static_cast<bool*>(flag.target) = true;
      } else if (text == "false" || text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "False") {
        *static_cast<bool*>(flag.target) = false;
      } else {
        return fail("invalid argument {} for {} flag: strconv.ParseBool: parsing {}: invalid syntax", quote(text),
                    quote("--" + flag.name), quote(text));
      }
      break;
    case FlagType::Int:
    case FlagType::Int64: {
      errno = 0;
      char* end = nullptr;
      const long long parsed = std::strtoll(text.c_str(), &end, 0);
      if (text.empty() || *end != '\0' || errno != 0) {
        return fail("invalid argument {} for {} flag: strconv.ParseInt: parsing {}: invalid syntax", quote(text),
                    quote("--" + flag.name), quote(text));
      }
      *static_cast<std::int64_t*>(flag.target) = parsed;
      break;
    }
  }
  flag.changed = true;
  return {};
}

Command::Command(std::string use, std::string shortHelp) : use_(std::move(use)), short_(std::move(shortHelp)) {}

Command& Command::setLong(std::string text) { long_ = std::move(text); return *this; }
Command& Command::setExample(std::string text) { example_ = std::move(text); return *this; }
Command& Command::setArgs(Args rule) { args_ = rule; return *this; }
Command& Command::setRun(RunFn run) { run_ = std::move(run); return *this; }
Command& Command::setHidden(bool hidden) { hidden_ = hidden; return *this; }

Command& Command::add(std::unique_ptr<Command> child) {
  child->parent_ = this;
  commands_.push_back(std::move(child));
  return *commands_.back();
}
Command& Command::add(std::string use, std::string shortHelp) {
  return add(std::make_unique<Command>(std::move(use), std::move(shortHelp)));
}

bool Command::changed(std::string_view flagName) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (const Flag* f = c->flags_.lookup(flagName)) return f->changed;
    if (const Flag* f = c->persistentFlags_.lookup(flagName)) return f->changed;
  }
  return false;
}

std::string Command::name() const { return use_.substr(0, use_.find(' ')); }
std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

Command* Command::findByUse(std::string_view use) const {
  for (const auto& c : commands_)
    if (c->use_ == use) return c.get();
  return nullptr;
}
Command* Command::findByName(std::string_view name) const {
  for (const auto& c : commands_)
    if (c->name() == name) return c.get();
  return nullptr;
}

std::string Command::helpText() const { return (long_.empty() ? short_ : long_) + "\n\n" + usageText(); }
std::string Command::usageText() const { return "Usage:\n  " + commandPath() + "\n"; }

namespace {
Flag* findFlag(Command& cmd, std::string_view name) {
  for (Command* c = &cmd; c != nullptr; c = c->parent()) {
    if (Flag* f = c->flags().lookup(name)) return f;
    if (Flag* f = c->persistentFlags().lookup(name)) return f;
  }
  return nullptr;
}
}  // namespace

int execute(Command& root, const std::vector<std::string>& args, Io& io) {
  Command* cmd = &root;
  std::size_t i = 0;
  while (i < args.size() && !args[i].empty() && args[i][0] != '-') {
    Command* next = cmd->findByName(args[i]);
    if (!next) break;
    cmd = next;
    ++i;
  }
  std::vector<std::string> positional;
  auto failWith = [&](const Error& e) {
    io.err << "Error: " << e.message() << "\n" << cmd->usageText() << "\n";
    io.err << e.message() << "\n";
    return 1;
  };
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a == "-h" || a == "--help") {
      io.out << cmd->helpText();
      return 0;
    }
    if (a.rfind("--", 0) == 0) {
      std::string name = a.substr(2);
      std::optional<std::string> value;
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      Flag* flag = findFlag(*cmd, name);
      if (!flag) return failWith(errorf("unknown flag: --{}", name));
      if (!value) {
        if (flag->type == FlagType::Bool) {
          value = "true";
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return failWith(errorf("flag needs an argument: --{}", name));
        }
      }
      FlagSet scratch;
      if (auto r = scratch.set(*flag, *value); !r) return failWith(r.error());
      continue;
    }
    positional.push_back(a);
  }
  if (!cmd->runnable()) {
    io.out << cmd->helpText();
    return 0;
  }
  if (auto r = cmd->args().check(positional, cmd->commandPath()); !r) return failWith(r.error());
  if (auto r = cmd->run()(*cmd, positional, io); !r) return failWith(r.error());
  return 0;
}

RunFn notImplemented() {
  return [](Command&, const std::vector<std::string>&, Io&) -> Result<void> { return fail("not implemented yet"); };
}

}  // namespace talvo::cli
