/*
 * Decodes UTF-8 one rune at a time, and valid, sanitize and runeCount each walk the text with
 * decode. Lead bytes C0, C1 and above F4 are refused at once. Overlong forms, surrogates and
 * values above U+10FFFF are refused after assembly. Each is reported as {kInvalid, 1}, so valid
 * stops there, sanitize replaces that one byte and runeCount counts it as one rune.
 */
#include "common/utf8.hpp"

namespace talvo::utf8 {

std::pair<char32_t, std::size_t> decode(std::string_view text) {
  if (text.empty()) return {kInvalid, 0};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t rune = 0;
  char32_t min = 0;
  // For example, C3 A9: rune starts at 0x03 and becomes 0xC0 | 0x29 = 0xE9, which is not below min
  // 0x80, giving {U+00E9, 2}.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1, rune = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2, rune = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3, rune = b0 & 0x07, min = 0x10000;
  } else {
    return {kInvalid, 1};
  }
  if (text.size() < need + 1) return {kInvalid, 1};
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if ((b & 0xc0) != 0x80) return {kInvalid, 1};
    rune = (rune << 6) | (b & 0x3f);
  }
  if (rune < min || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return {kInvalid, 1};
  return {rune, need + 1};
}

bool valid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto [rune, width] = decode(text.substr(i));
    // A literal U+FFFD also decodes to kInvalid, but with width 3, so the width test keeps it
    // valid.
    if (rune == kInvalid && width == 1) return false;
    i += width;
  }
  return true;
}

std::string sanitize(std::string_view text) {
  if (valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [rune, width] = decode(text.substr(i));
    if (rune == kInvalid && width == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, width));
    }
    i += width;
  }
  return out;
}

std::size_t runeCount(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    i += decode(text.substr(i)).second;
    ++count;
  }
  return count;
}

}  // namespace talvo::utf8
