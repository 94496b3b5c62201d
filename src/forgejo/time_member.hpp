#pragma once
// Reading an RFC 3339 time member of a JSON answer; the time keeps the offset it carries.

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/timefmt.hpp"

#include <string_view>

namespace talvo::forgejo {

// Absent or null leaves `out` as it is (the zero time); a non-string or a malformed time is
// an error naming the member.
Result<void> readTime(const json::Value& object, std::string_view key, Timestamp& out, std::string_view what);

// YYYY-MM-DD (with `withClock`, YYYY-MM-DD HH:MM) in the time's own offset; the zero time is
// the first day of year 1.
std::string formatDate(const Timestamp& time, bool withClock = false);

}  // namespace talvo::forgejo
