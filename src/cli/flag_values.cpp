/*
 * Converts flag text to typed values following Go's strconv rules and stores it through the flag's
 * target. parseGoInt splits off a sign and passes the rest to parseMagnitude, which detects the
 * base from a prefix, accumulates with overflow checks and checks underscore placement only after
 * the digits parse. parseGoBool accepts a fixed set of spellings. setFlagValue dispatches on the
 * flag type, wraps a parse failure in a message naming the flag, and marks the flag changed only
 * on success.
 */
#include "cli/flag_values.hpp"

#include "common/quote.hpp"

#include <array>
#include <string>
#include <vector>

namespace talvo::cli {
namespace {

// Setting bit 0x20 lowercases ASCII letters ('X' 0x58 becomes 'x' 0x78); other characters can
// change too, but callers only compare the result with letters.
char lower(char c) { return static_cast<char>(c | 0x20); }

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits, or follow a base prefix, and never end the number.
bool underscoresAllowed(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  bool hex = false;
  // After a base prefix an underscore may come first, so "0x_1f" passes.
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // Letters a to f count as digits only after a 0x prefix.
    if (isDecimal(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Catches a leading underscore and a doubled one, as in "1__2".
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in "12_", is rejected.
  return saw != '_';
}

enum class IntProblem { None, Syntax, Range };

// The magnitude of an unsigned number with base detection; on overflow the result is
// UINT64_MAX with Range, as soon as the overflow is seen.
IntProblem parseMagnitude(std::string_view s, std::uint64_t& out) {
  out = 0;
  // A bare sign leaves nothing, as in "-", which is a syntax error.
  if (s.empty()) return IntProblem::Syntax;
  const std::string_view whole = s;
  unsigned base = 10;
  // A prefix needs at least one more character; otherwise a leading 0 means octal, so "017" is 15,
  // "09" is a syntax error, "0" alone is 0 and "0x" fails on 'x'.
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  // In base 10 the cutoff is 1844674407370955162; any n at or above it overflows once multiplied
  // by the base.
  const std::uint64_t cutoff = UINT64_MAX / base + 1;  // smallest n with n*base overflowing
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (isDecimal(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      // Letters map to 10 through 35, so one outside the base fails the check below as a syntax
      // error.
      digit = static_cast<unsigned>(lower(c) - 'a') + 10;
    } else {
      return IntProblem::Syntax;
    }
    if (digit >= base) return IntProblem::Syntax;
    if (n >= cutoff) {
      out = UINT64_MAX;
      return IntProblem::Range;
    }
    n *= base;
    const std::uint64_t next = n + digit;
    // Adding the digit wrapped around past UINT64_MAX.
    if (next < n) {
      out = UINT64_MAX;
      return IntProblem::Range;
    }
    n = next;
  }
  // Underscores are checked on the whole text, prefix included.
  if (underscores && !underscoresAllowed(whole)) return IntProblem::Syntax;
  out = n;
  return IntProblem::None;
}

tl::unexpected<Error> numberError(std::string_view function, std::string_view text, std::string_view problem) {
  return fail("strconv.{}: parsing {}: {}", function, quote(text), problem);
}

}  // namespace

Result<std::int64_t> parseGoInt(std::string_view text) {
  if (text.empty()) return numberError("ParseInt", text, "invalid syntax");
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  if (parseMagnitude(digits, magnitude) == IntProblem::Syntax) {
    return numberError("ParseInt", text, "invalid syntax");
  }
  // A Range problem leaves the magnitude at its maximum, which the checks below reject.
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if (!negative && magnitude >= limit) return numberError("ParseInt", text, "value out of range");
  if (negative && magnitude > limit) return numberError("ParseInt", text, "value out of range");
  // "-9223372036854775808" has magnitude 2^63, which cannot be negated as int64, so INT64_MIN is
  // returned directly; positive 2^63 was rejected above.
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

Result<bool> parseGoBool(std::string_view text) {
  // Only these spellings are accepted; "yes" or "tRUE" give invalid syntax.
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  for (const auto word : kTrue)
    if (text == word) return true;
  for (const auto word : kFalse)
    if (text == word) return false;
  return numberError("ParseBool", text, "invalid syntax");
}

Result<void> setFlagValue(Flag& flag, std::string_view value) {
  auto invalid = [&](const Error& cause) {
    // A flag with a shorthand is shown as "-v, --verbose", otherwise as "--verbose".
    const std::string shown = flag.shorthand.empty() ? "--" + flag.name : "-" + flag.shorthand + ", --" + flag.name;
    return fail("invalid argument {} for {} flag: {}", quote(value), quote(shown), cause.message());
  };
  switch (flag.type) {
    case FlagType::String:
      *static_cast<std::string*>(flag.target) = std::string(value);
      break;
    case FlagType::StringArray: {
      // The first occurrence replaces the default; later ones append. Never split at commas.
      auto* values = static_cast<std::vector<std::string>*>(flag.target);
      // While the flag is unchanged, the first value replaces the default.
      if (!flag.changed) values->clear();
      values->emplace_back(value);
      break;
    }
    case FlagType::Bool: {
      auto parsed = parseGoBool(value);
      // On failure the target keeps its value and changed stays false.
      if (!parsed) return invalid(parsed.error());
      *static_cast<bool*>(flag.target) = *parsed;
      break;
    }
    case FlagType::Int:
    case FlagType::Int64: {
      auto parsed = parseGoInt(value);
      if (!parsed) return invalid(parsed.error());
      *static_cast<std::int64_t*>(flag.target) = *parsed;
      break;
    }
  }
  // changed is set only after a successful write.
  flag.changed = true;
  return {};
}

}  // namespace talvo::cli
