/*
 * Scans the integer at the start of a string. The scan skips leading Unicode spaces, reads an
 * optional sign and base prefix, and collects the digits and underscores valid for that base. It
 * then checks where the underscores sit and builds the value against a limit that depends on the
 * sign. Any text after the digits is left unread.
 */
#include "agent/lenient_int.hpp"

#include "common/utf8.hpp"
#include "shell/unicode_space.hpp"

#include <limits>
#include <string>

namespace talvo::agent {
namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 is above every base, so isDigitOf rejects any character that is not a letter or digit.
  return 99;
}

// Underscores pass in any base here; whether they are placed correctly is checked afterwards by
// underscoresOK.
bool isDigitOf(char c, int base) { return c == '_' || digitValue(c) < base; }

// Underscores may only separate digits (or follow a base prefix): "1_000", "0x_1f".
bool underscoresOK(std::string_view digits, bool prefixed) {
  char previous = prefixed ? '0' : '^';  // '^' start, '0' digit or prefix, '_' underscore
  for (char c : digits) {
    if (c == '_') {
      if (previous != '0') return false;
      previous = '_';
    } else {
      previous = '0';
    }
  }
  // A trailing underscore fails, and so does "1__0", because its second '_' follows another '_'.
  return previous != '_';
}

}  // namespace

std::optional<std::int64_t> scanLenientInt(std::string_view text) {
  // Blanks, newlines included, before the number.
  while (!text.empty()) {
    const auto [rune, size] = utf8::decode(text);
    // Scanning stops at the first non-space rune, or when decoding fails and gives size 0.
    if (size == 0 || !shell::isUnicodeSpace(rune)) break;
    text.remove_prefix(size);
  }
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';

  int base = 10;
  bool prefixed = false;
  bool sawZero = false;
  if (pos < text.size() && text[pos] == '0') {
    ++pos;
    sawZero = true;
    // OR-ing with 0x20 lowercases ASCII letters, so 0X, 0B and 0O are accepted as well.
    const char next = pos < text.size() ? static_cast<char>(text[pos] | 0x20) : '\0';
    if (next == 'b' || next == 'o' || next == 'x') {
      base = next == 'b' ? 2 : next == 'o' ? 8 : 16;
      prefixed = true;
      ++pos;
    } else {
      // A bare leading zero means octal. "0" and "09" both give 0: the scan stops at '9', so there
      // are no digits after the zero.
      base = 8;
    }
  }
  const std::size_t start = pos;
  while (pos < text.size() && isDigitOf(text[pos], base)) ++pos;
  std::string_view digits = text.substr(start, pos - start);

  if (!prefixed && sawZero) {
    // "0", "017": the leading zero is itself a digit of the octal number.
    if (!underscoresOK(digits, true)) return std::nullopt;
  } else {
    // "0x" with nothing after it fails. The prefix lets the digits start with '_', so "0x_1f"
    // gives 31.
    if (digits.empty() || !underscoresOK(digits, prefixed)) return std::nullopt;
  }

  // The largest magnitude is 2^63 for negative numbers and 2^63−1 otherwise, so INT64_MIN can be
  // parsed.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : std::numeric_limits<std::int64_t>::max();
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c == '_') continue;
    const auto digit = static_cast<std::uint64_t>(digitValue(c));
    // value·base + digit ≤ limit holds exactly when value ≤ (limit − digit)/base, so the check
    // never overflows. For example, in base 10 with limit 2^63−1 = …807, the digit 8 after …80
    // fails.
    if (value > (limit - digit) / static_cast<std::uint64_t>(base)) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + digit;
  }
  // 2^63 cannot be negated as int64, so that one case returns INT64_MIN directly.
  if (negative) return value == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                          : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

}  // namespace talvo::agent
