#pragma once
// Minimal UTF-8 decoding shared by quoting, JSON sanitising and column widths.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace talvo::utf8 {

inline constexpr char32_t kInvalid = 0xFFFD;

// Decodes the rune at the start of text. Returns {kInvalid, 1} for an invalid or
// truncated sequence (and {kInvalid, 0} for empty text).
std::pair<char32_t, std::size_t> decode(std::string_view text);

bool valid(std::string_view text);

// Every byte that is not part of a valid sequence becomes U+FFFD.
std::string sanitize(std::string_view text);

// Number of runes (what a terminal column width counts for this program's tables).
std::size_t runeCount(std::string_view text);

}  // namespace talvo::utf8
