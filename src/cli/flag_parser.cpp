/*
 * Parses one command's words into its flag scope. Parser walks the words once with the cursor
 * next_, which run and both flag parsers share, so a flag that takes the following word moves the
 * cursor past it. Words without a leading '-', and a lone "-", are positional, "--" makes every
 * later word positional, "--x" goes to parseLong and "-x..." to parseShorthands. Each value is
 * written through setFlagValue; the first error stops parsing and is returned, and flags set
 * before it keep their values.
 */
#include "cli/flag_parser.hpp"
#include "cli/flag_values.hpp"

#include "common/quote.hpp"

#include <optional>

namespace talvo::cli {
namespace {

// Go's %q of a single byte: a character literal such as 'x'.
std::string quoteLetter(char letter) {
  // quote of 'x' gives "x" in double quotes, and stripping those yields 'x'; the single and double
  // quote characters need their own forms.
  if (letter == '\'') return "'\\''";
  std::string quoted = quote(std::string_view(&letter, 1));
  if (quoted == "\"\\\"\"") return "'\"'";
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

class Parser {
 public:
  Parser(FlagScope& scope, const std::vector<std::string>& args) : scope_(scope), args_(args) {}

  Result<std::vector<std::string>> run() {
    while (next_ < args_.size()) {
      const std::string& word = args_[next_++];
      // A lone "-" is a positional argument, not a flag.
      if (word.size() < 2 || word[0] != '-') {
        positional_.push_back(word);
        continue;
      }
      if (word == "--") {
        positional_.insert(positional_.end(), args_.begin() + static_cast<std::ptrdiff_t>(next_), args_.end());
        break;
      }
      auto parsed = word[1] == '-' ? parseLong(word) : parseShorthands(word);
      if (!parsed) return tl::unexpected(parsed.error());
    }
    return std::move(positional_);
  }

 private:
  Result<void> parseLong(const std::string& word) {
    std::string_view name = std::string_view(word).substr(2);
    // A name starting with '-' or '=', as in "---x" or "--=v", is a syntax error.
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: {}", word);
    std::optional<std::string_view> value;
    // "--f=" gives an empty value, which is set as given.
    if (const auto equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    Flag* flag = scope_.find(name);
    if (flag == nullptr) return fail("unknown flag: --{}", name);
    if (!value) {
      // A boolean without "=" means true; in "--flag false" the word "false" stays positional.
      if (flag->type == FlagType::Bool) {
        value = "true";
      } else if (next_ < args_.size()) {
        value = args_[next_++];  // taken even when it looks like a flag, as "--f -1" needs
      } else {
        return fail("flag needs an argument: {}", word);
      }
    }
    return setFlagValue(*flag, *value);
  }

  // "-abc" is "-a -b -c"; a shorthand taking a value takes the rest of the word or the next one.
  Result<void> parseShorthands(const std::string& word) {
    std::string_view rest = std::string_view(word).substr(1);
    while (!rest.empty()) {
      const char letter = rest[0];
      Flag* flag = scope_.findShorthand(letter);
      if (flag == nullptr) return fail("unknown shorthand flag: {} in -{}", quoteLetter(letter), rest);
      std::string_view value;
      std::string_view after = rest.substr(1);
      // "-n=5" takes "5"; at least one character must follow "=", and the rest of the word is
      // consumed.
      if (rest.size() > 2 && rest[1] == '=') {
        value = rest.substr(2);
        after = {};
      } else if (flag->type == FlagType::Bool) {
        value = "true";
      } else if (rest.size() > 1) {
        value = rest.substr(1);
        after = {};
      } else if (next_ < args_.size()) {
        value = args_[next_++];
      } else {
        return fail("flag needs an argument: {} in -{}", quoteLetter(letter), rest);
      }
      // The first failed letter ends the group; letters before it stay set.
      if (auto set = setFlagValue(*flag, value); !set) return set;
      rest = after;
    }
    return {};
  }

  FlagScope& scope_;
  const std::vector<std::string>& args_;
  std::size_t next_ = 0;
  std::vector<std::string> positional_;
};

}  // namespace

Result<std::vector<std::string>> parseFlags(FlagScope& scope, const std::vector<std::string>& args) {
  return Parser(scope, args).run();
}

}  // namespace talvo::cli
