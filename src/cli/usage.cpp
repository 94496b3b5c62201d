// Help and usage texts in the layout users of Go command-line tools know.

#include "cli/command.hpp"
#include "cli/flag_scope.hpp"
#include "cli/tree.hpp"

#include "common/quote.hpp"

#include <algorithm>

namespace talvo::cli {
namespace {

// Commands shorter than this still get this much room, so short listings line up alike.
constexpr std::size_t kMinNamePadding = 11;

std::string trimTrailingSpace(std::string text) {
  // Strips trailing spaces, tabs, newlines, carriage returns, vertical tabs and form feeds, so
  // each block ends where the next section's blank lines begin.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' ||
                           text.back() == '\r' || text.back() == '\v' || text.back() == '\f')) {
    text.pop_back();
  }
  return text;
}

std::string padRight(const std::string& text, std::size_t width) {
  // Pads by byte count; text already at or past width is returned whole, never cut.
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // Resumes after the inserted text, so a replacement that itself contains `from`, such as newline
  // into newline plus blanks, is not rewritten again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A usage text may name the flag's value in back quotes ("read `file`"); that name then
// replaces the type name and the quotes are dropped.
std::pair<std::string, std::string> valueNameAndUsage(const Flag& flag) {
  // Example: usage "read `file` now" yields the name file and the usage "read file now"; without a
  // closing quote, the type name is used instead.
  const auto open = flag.usage.find('`');
  if (open != std::string::npos) {
    const auto close = flag.usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = flag.usage.substr(open + 1, close - open - 1);
      return {name, flag.usage.substr(0, open) + name + flag.usage.substr(close + 1)};
    }
  }
  switch (flag.type) {
    case FlagType::String: return {"string", flag.usage};
    case FlagType::Int: return {"int", flag.usage};
    case FlagType::Int64: return {"int64", flag.usage};
    // Booleans get an empty value name, so flagUsages writes no value word after them.
    case FlagType::Bool: return {"", flag.usage};
    case FlagType::StringArray: return {"stringArray", flag.usage};
  }
  return {"", flag.usage};
}

std::string defaultSuffix(const Flag& flag) {
  // String defaults are shown quoted and only when non-empty; numbers hide 0, booleans hide false,
  // and arrays hide "[]" or empty text.
  switch (flag.type) {
    case FlagType::String:
      return flag.defaultText.empty() ? "" : " (default " + quote(flag.defaultText) + ")";
    case FlagType::Int:
    case FlagType::Int64:
      return flag.defaultText == "0" ? "" : " (default " + flag.defaultText + ")";
    case FlagType::Bool:
      return flag.defaultText == "false" ? "" : " (default " + flag.defaultText + ")";
    case FlagType::StringArray:
      return flag.defaultText == "[]" || flag.defaultText.empty() ? "" : " (default " + flag.defaultText + ")";
  }
  return "";
}

// One line per flag; the usage texts start in one column, three blanks after the longest
// "-s, --name type" part.
std::string flagUsages(const std::vector<Flag*>& flags) {
  struct Line {
    std::string left;
    std::string usage;
  };
  std::vector<Line> lines;
  std::size_t widest = 0;
  for (const Flag* flag : flags) {
    auto [valueName, usage] = valueNameAndUsage(*flag);
    // Without a shorthand, six blanks replace "  -x, ", so long names line up with the flags that
    // have a one-letter shorthand.
    std::string left = flag->shorthand.empty() ? "      --" + flag->name : "  -" + flag->shorthand + ", --" + flag->name;
    if (!valueName.empty()) left += " " + valueName;
    // widest is one more than the longest left part. Example: left parts of 10 and 14 bytes give
    // widest 15; the 10-byte line gets 5 blanks between its two joining spaces, so both usages
    // start at column 17.
    widest = std::max(widest, left.size() + 1);
    lines.push_back({std::move(left), usage + defaultSuffix(*flag)});
  }
  std::string text;
  for (const auto& line : lines) {
    const std::string spacing(widest - line.left.size(), ' ');
    // Continuation lines start at widest + 2, the column where the first usage line begins.
    const std::string continuation = "\n" + std::string(widest + 2, ' ');
    text += line.left + " " + spacing + " " + replaceAll(line.usage, "\n", continuation) + "\n";
  }
  return text;
}

std::size_t namePadding(const Command& command) {
  // At least 11; all siblings count, including hidden and unavailable ones and the command itself.
  std::size_t longest = kMinNamePadding;
  if (const Command* parent = command.parent()) {
    for (const auto& sibling : parent->commands()) longest = std::max(longest, sibling->name().size());
  }
  return longest;
}

std::size_t commandPathPadding(const Command& command) {
  std::size_t longest = kMinNamePadding;
  if (const Command* parent = command.parent()) {
    for (const auto& sibling : parent->commands()) longest = std::max(longest, sibling->commandPath().size());
  }
  return longest;
}

std::string useLine(const Command& command) {
  // The root's line is its use alone; a child's line is prefixed with its parent's full path.
  std::string line = command.parent() ? command.parent()->commandPath() + " " + command.use() : command.use();
  // Every command has at least the help flag.
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

}  // namespace

std::string Command::helpText() const {
  std::string text;
  // long_ wins over short_. An empty description adds nothing, and a command that cannot run and
  // has no children prints no usage section.
  const std::string& description = long_.empty() ? short_ : long_;
  if (!description.empty()) text = trimTrailingSpace(description) + "\n\n";
  if (runnable() || !commands_.empty()) text += usageText();
  return text;
}

std::string Command::usageText() const {
  // Sorted once and reused for the Available Commands and Additional help topics sections.
  const auto children = sortedChildren(*this);
  const bool hasSubCommands = hasAvailableSubCommands(*this);
  const FlagScope flags(*this);

  std::string text = "Usage:";
  if (runnable()) text += "\n  " + useLine(*this);
  if (hasSubCommands) text += "\n  " + commandPath() + " [command]";
  if (!example_.empty()) text += "\n\nExamples:\n" + example_;
  if (hasSubCommands) {
    text += "\n\nAvailable Commands:";
    for (const Command* child : children) {
      // The built-in help is excluded by isAvailable but is still listed here.
      if (isAvailable(*child) || isHelpCommand(*child)) {
        text += "\n  " + padRight(child->name(), namePadding(*child)) + " " + child->shortHelp();
      }
    }
  }
  // trimTrailingSpace drops the flag block's last newline, so every section is joined by the same
  // blank line added before its heading.
  if (!flags.local().empty()) text += "\n\nFlags:\n" + trimTrailingSpace(flagUsages(flags.local()));
  if (!flags.inherited().empty()) text += "\n\nGlobal Flags:\n" + trimTrailingSpace(flagUsages(flags.inherited()));
  // Topics are listed by full path and padded to the longest sibling path, not to the longest
  // name.
  if (std::any_of(children.begin(), children.end(), [](const Command* c) { return isAdditionalHelpTopic(*c); })) {
    text += "\n\nAdditional help topics:";
    for (const Command* child : children) {
      if (isAdditionalHelpTopic(*child)) {
        text += "\n  " + padRight(child->commandPath(), commandPathPadding(*child)) + " " + child->shortHelp();
      }
    }
  }
  if (hasSubCommands) {
    text += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  }
  // The text always ends in exactly one newline.
  return text + "\n";
}

}  // namespace talvo::cli
