#pragma once
// Timestamps as the program exchanges them: RFC 3339 with an offset, a zero value, and
// local-time renderings.

#include "common/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace talvo {

struct Timestamp {
  std::int64_t unixSeconds = 0;
  std::int32_t nanos = 0;          // 0..999,999,999
  std::int32_t offsetSeconds = 0;  // the zone offset the time is shown in
  bool zero = true;                // the zero time, 0001-01-01T00:00:00Z

  static Timestamp now();          // local wall clock, in the local zone's offset
  static Timestamp fromUnixMillis(std::int64_t millis);  // in the local zone's offset

  // RFC 3339 with up to nine fractional digits (trailing zeros dropped); the zero time is
  // "0001-01-01T00:00:00Z"; offset 0 is written "Z".
  std::string rfc3339Nano() const;
  // strftime-style rendering of the wall time in the timestamp's own offset.
  std::string format(const char* pattern) const;
  // The same instant expressed in the local zone.
  Timestamp toLocal() const;

  // Whole seconds between two times, rounded half away from zero.
  friend std::int64_t roundedSecondsBetween(const Timestamp& from, const Timestamp& to);
  friend bool operator==(const Timestamp& a, const Timestamp& b) {
    return a.zero == b.zero && (a.zero || (a.unixSeconds == b.unixSeconds && a.nanos == b.nanos));
  }
};

// Parses RFC 3339 ("2024-03-05T23:59:00+02:00", fractional seconds optional, "Z" or an
// offset). "0001-01-01T00:00:00Z" reads back as the zero time.
Result<Timestamp> parseRfc3339(std::string_view text);

}  // namespace talvo
