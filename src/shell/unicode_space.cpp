/*
 * Classifies white space by code point and scans UTF-8 text with that test. trimSpace decodes rune
 * by rune, remembering the first and last non-space runes. skipScanSpace strips leading blanks but
 * refuses a line break.
 */
#include "shell/unicode_space.hpp"

#include "common/utf8.hpp"

namespace talvo::shell {

bool isUnicodeSpace(char32_t rune) {
  return (rune >= 0x09 && rune <= 0x0d) || rune == 0x20 || rune == 0x85 || rune == 0xa0 || rune == 0x1680 ||
         (rune >= 0x2000 && rune <= 0x200a) || rune == 0x2028 || rune == 0x2029 || rune == 0x202f ||
         rune == 0x205f || rune == 0x3000;
}

std::string_view trimSpace(std::string_view text) {
  std::size_t start = std::string_view::npos;
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto [rune, size] = utf8::decode(text.substr(pos));
    // An invalid byte decodes as U+FFFD with size 1 and is never white space.
    if (!isUnicodeSpace(rune)) {
      if (start == std::string_view::npos) start = pos;
      end = pos + size;
    }
    pos += size;
  }
  // Empty or all-space text yields an empty view at the end of the input.
  if (start == std::string_view::npos) return text.substr(text.size());
  return text.substr(start, end - start);
}

std::optional<std::string_view> skipScanSpace(std::string_view text) {
  while (!text.empty()) {
    auto [rune, size] = utf8::decode(text);
    // A "\r" directly followed by "\n" counts as a newline and fails the scan, while a lone "\r"
    // is skipped as a blank.
    if (rune == '\r' && text.substr(size, 1) == "\n") return std::nullopt;
    if (rune == '\n') return std::nullopt;
    if (!isUnicodeSpace(rune)) break;
    text.remove_prefix(size);
  }
  return text;
}

}  // namespace talvo::shell
