#pragma once
// A forgiving integer scan for numbers typed by people and agents: leading blanks skipped,
// an optional sign, the prefixes 0b, 0o, 0x (a leading 0 alone means octal), underscores
// between digits; whatever follows the number is ignored ("180abc" is 180).

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvo::agent {

// The number at the start of `text`, or empty when there is none or it does not fit.
std::optional<std::int64_t> scanLenientInt(std::string_view text);

}  // namespace talvo::agent
