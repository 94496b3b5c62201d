#pragma once
// A small command tree over argv with the behaviour of Go command-line tools: nested
// commands, local and persistent flags, positional-argument rules, help and usage texts,
// the built-in `help` and `completion` commands and the failure output.
//
// Registration only declares: a command's Use, Short, Long, Example, argument rule, flags
// (bound to fields of a plain options struct) and its run function, which hands the options
// to the area's logic together with the streams.

#include "common/error.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::cli {

// The streams a command works with; tests pass string streams.
struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Positional-argument rule, checked before the run function.
class Args {
 public:
  static Args any();                  // every count accepted
  static Args none();                 // "unknown command %q for %q"
  static Args exact(int count);       // "accepts %d arg(s), received %d"
  static Args range(int min, int max);// "accepts between %d and %d arg(s), received %d"

  // The rule's error for these arguments of the command at `commandPath`, if any.
  Result<void> check(const std::vector<std::string>& args, std::string_view commandPath) const;

 private:
  enum class Kind { Any, None, Exact, Range };
  Kind kind_ = Kind::Any;
  int min_ = 0;
  int max_ = 0;
};

enum class FlagType { String, Int, Int64, Bool, StringArray };

struct Flag {
  std::string name;
  std::string shorthand;     // one letter or empty (only help uses one)
  std::string usage;
  FlagType type = FlagType::String;
  std::string defaultText;   // default value as help prints it
  bool changed = false;      // given on the command line
  void* target = nullptr;    // std::string*, std::int64_t*, bool*, std::vector<std::string>*
};

// Flags of one command. Values are parsed as Go tools parse them: "--f v" and "--f=v";
// booleans without a value (or "--f=false"); integers with base prefixes and underscores
// (0x10, 0b101, 0o17, 017, 1_000); string arrays take one value per occurrence, never split.
class FlagSet {
 public:
  void stringVar(std::string* target, std::string name, std::string defaultValue, std::string usage);
  void intVar(std::int64_t* target, std::string name, std::int64_t defaultValue, std::string usage);
  void int64Var(std::int64_t* target, std::string name, std::int64_t defaultValue, std::string usage);
  void boolVar(bool* target, std::string name, bool defaultValue, std::string usage);
  void stringArrayVar(std::vector<std::string>* target, std::string name, std::string usage);

  Flag* lookup(std::string_view name);
  const Flag* lookup(std::string_view name) const;
  Flag* lookupShorthand(std::string_view shorthand);
  const std::vector<Flag>& all() const { return flags_; }
  std::vector<Flag>& all() { return flags_; }

  // Sets a flag from its text value; the error reads like
  // `invalid argument "abc" for "--port" flag: strconv.ParseInt: parsing "abc": invalid syntax`.
  Result<void> set(Flag& flag, std::string_view value);

 private:
  void add(Flag flag);
  std::vector<Flag> flags_;
};

class Command;
using RunFn = std::function<Result<void>(Command& command, const std::vector<std::string>& args, Io& io)>;

class Command {
 public:
  Command(std::string use, std::string shortHelp);

  Command& setLong(std::string text);
  Command& setExample(std::string text);  // shown under "Examples:" as written (indent it)
  Command& setArgs(Args rule);
  Command& setRun(RunFn run);
  Command& setHidden(bool hidden);
  // Hands every word after the command's path to the run function untouched (no flag
  // parsing, no help flag); the completion request command needs the raw words.
  Command& setDisableFlagParsing(bool disable);

  // Adds a sub-command and returns it.
  Command& add(std::unique_ptr<Command> child);
  Command& add(std::string use, std::string shortHelp);

  FlagSet& flags() { return flags_; }
  FlagSet& persistentFlags() { return persistentFlags_; }
  const FlagSet& flags() const { return flags_; }
  const FlagSet& persistentFlags() const { return persistentFlags_; }

  // Whether the named flag (local or inherited) was given on the command line.
  bool changed(std::string_view flagName) const;

  const std::string& use() const { return use_; }
  std::string name() const;           // first word of Use
  std::string commandPath() const;    // "talvo agent done"
  const std::string& shortHelp() const { return short_; }
  const std::string& longHelp() const { return long_; }
  const std::string& example() const { return example_; }
  const Args& args() const { return args_; }
  bool runnable() const { return static_cast<bool>(run_); }
  bool hidden() const { return hidden_; }
  bool disableFlagParsing() const { return disableFlagParsing_; }
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& commands() const { return commands_; }
  // The direct sub-command whose Use equals `use` exactly, or nullptr.
  Command* findByUse(std::string_view use) const;
  // The direct sub-command named `name`, or nullptr.
  Command* findByName(std::string_view name) const;

  // Help and usage texts in the layout of Go tools.
  std::string helpText() const;
  std::string usageText() const;

  const RunFn& run() const { return run_; }

 private:
  std::string use_;
  std::string short_;
  std::string long_;
  std::string example_;
  Args args_ = Args::any();
  RunFn run_;
  bool hidden_ = false;
  bool disableFlagParsing_ = false;
  Command* parent_ = nullptr;
  FlagSet flags_;
  FlagSet persistentFlags_;
  std::vector<std::unique_ptr<Command>> commands_;
};

// Runs the tree over the arguments after the program name, printing as the command shell
// does (help on standard output; "Error: ..." and usage on standard error, then the bare
// message once more). Returns the process exit status (0 or 1).
int execute(Command& root, const std::vector<std::string>& args, Io& io);

// Adds the built-in `help` and `completion` commands (and the hidden completion request
// command) to a root that has sub-commands; execute does this itself. Calling it again adds
// nothing.
void addBuiltinCommands(Command& root);


}  // namespace talvo::cli
