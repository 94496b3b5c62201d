#pragma once
// White space as Go's strings.TrimSpace and fmt's scanning see it: ASCII blanks plus the
// Unicode space characters (U+0085, U+00A0, U+2000..U+200A, ...).

#include <optional>
#include <string_view>

namespace talvo::shell {

bool isUnicodeSpace(char32_t rune);

// Text without leading and trailing white space.
std::string_view trimSpace(std::string_view text);

// Skips the blanks a scanf verb skips before its value. A newline is not a blank there: the
// scan fails (empty optional).
std::optional<std::string_view> skipScanSpace(std::string_view text);

}  // namespace talvo::shell
