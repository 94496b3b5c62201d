/*
 * Helpers for parsing dispatcher text. trimSpace strips white-space runes from both ends of a
 * UTF-8 view without copying: it decodes forward at the front and uses lastRuneLength to step back
 * one whole rune at the back. asciiLower and findNoCase handle letter case one byte at a time
 * through std::tolower.
 */
#include "dispatcher/text.hpp"

#include "common/utf8.hpp"

#include <cctype>

namespace talvo::dispatcher {
namespace {

bool isSpace(char32_t rune) {
  switch (rune) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

// Length in bytes of the valid rune that ends at `end`, or 0.
std::size_t lastRuneLength(std::string_view text) {
  // Tries suffixes of 1 to 4 bytes and returns the first whose decode uses exactly its own length;
  // a one-byte suffix decoding to kInvalid is refused, so for text ending in a multi-byte rune the
  // longer suffixes are tried.
  for (std::size_t n = 1; n <= 4 && n <= text.size(); ++n) {
    auto [rune, length] = utf8::decode(text.substr(text.size() - n));
    if (length == n && !(rune == utf8::kInvalid && n == 1)) return n;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    auto [rune, length] = utf8::decode(text);
    // A decode length of 0 ends trimming, so undecodable bytes at the front are kept.
    if (length == 0 || !isSpace(rune)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t length = lastRuneLength(text);
    // 0 means no valid rune ends the text, so the trailing bytes stay.
    if (length == 0) break;
    auto [rune, decoded] = utf8::decode(text.substr(text.size() - length));
    (void)decoded;
    if (!isSpace(rune)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  // The unsigned char cast keeps bytes above 0x7F from reaching tolower as negative values, which
  // is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::size_t findNoCase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  // An empty needle matches at 0; findNoCase("Hello World", "WORLD") returns 6.
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < needle.size() && same; ++k) {
      same = std::tolower(static_cast<unsigned char>(haystack[i + k])) ==
             std::tolower(static_cast<unsigned char>(needle[k]));
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

}  // namespace talvo::dispatcher
