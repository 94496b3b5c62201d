#pragma once
// Text-to-value conversions of flag values, with the integer and boolean syntax (and the
// error texts) of Go's strconv, which users of Go tools expect.

#include "cli/command.hpp"
#include "common/error.hpp"

#include <cstdint>
#include <string_view>

namespace talvo::cli {

// Like strconv.ParseInt(text, 0, 64): optional sign; 0x, 0o, 0b prefixes or a leading 0 for
// octal; underscores only between digits (or after a prefix). Errors read
// `strconv.ParseInt: parsing "abc": invalid syntax` or `...: value out of range`.
Result<std::int64_t> parseGoInt(std::string_view text);

// Like strconv.ParseBool: 1 t T TRUE true True, 0 f F FALSE false False.
Result<bool> parseGoBool(std::string_view text);

// Stores `value` in the flag's target and marks it changed; on a bad value nothing changes
// and the error names the flag: `invalid argument "abc" for "--port" flag: <cause>`.
Result<void> setFlagValue(Flag& flag, std::string_view value);

}  // namespace talvo::cli
