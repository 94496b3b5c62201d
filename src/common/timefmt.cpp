/*
 * Converts between Timestamp values and text. A Timestamp holds Unix seconds, nanoseconds, the UTC
 * offset in seconds it is shown in, and a flag for the zero time. now(), fromUnixMillis() and
 * toLocal() take the offset the local time zone has at that instant; rfc3339Nano() and format()
 * add the offset to the seconds and print the resulting wall time through gmtime_r. parseRfc3339()
 * goes the other way, subtracting the parsed offset to recover Unix seconds.
 */
#include "common/timefmt.hpp"

#include "common/quote.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <fmt/format.h>

namespace talvo {
namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts the leap day last, so 400-year eras of 146097 days can be
  // summed; 719468 is 1970-01-01 counted from that base. Example 1970-01-01: y=1969, era=4,
  // yoe=369, doy=306, doe=135080, and 4*146097+135080-719468=0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1: March gives 0, January gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// month must be 1 to 12, as it indexes kDays; 1900 is not a leap year, 2000 is.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// tm_gmtoff is the offset east of UTC in force at that instant, so daylight saving is applied per
// timestamp.
std::int32_t localOffset(std::int64_t unixSeconds) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

// Adding the offset and reading the result as UTC gives the wall-clock fields for that offset
// without touching the process time zone.
std::tm wallTime(const Timestamp& t) {
  const auto shifted = static_cast<std::time_t>(t.unixSeconds + t.offsetSeconds);
  std::tm tm{};
  gmtime_r(&shifted, &tm);
  return tm;
}

}  // namespace

Timestamp Timestamp::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  Timestamp t;
  t.zero = false;
  t.unixSeconds = ns / 1000000000;
  t.nanos = static_cast<std::int32_t>(ns % 1000000000);
  t.offsetSeconds = localOffset(t.unixSeconds);
  return t;
}

Timestamp Timestamp::fromUnixMillis(std::int64_t millis) {
  Timestamp t;
  t.zero = false;
  t.unixSeconds = millis / 1000;
  // C++ division truncates toward zero, so negative millis leave a negative remainder; e.g. -1500
  // gives -1 and -500, corrected to -2 s plus 500000000 ns.
  std::int64_t rest = millis % 1000;
  if (rest < 0) {
    rest += 1000;
    t.unixSeconds -= 1;
  }
  t.nanos = static_cast<std::int32_t>(rest * 1000000);
  t.offsetSeconds = localOffset(t.unixSeconds);
  return t;
}

Timestamp Timestamp::toLocal() const {
  if (zero) return *this;
  Timestamp t = *this;
  t.offsetSeconds = localOffset(unixSeconds);
  return t;
}

std::string Timestamp::rfc3339Nano() const {
  // The zero time prints as year 1 UTC, the exact form parseRfc3339 maps back to zero.
  if (zero) return "0001-01-01T00:00:00Z";
  const std::tm tm = wallTime(*this);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09d}", nanos);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  if (offsetSeconds == 0) {
    out += "Z";
  } else {
    // Offsets print as hours and minutes with leftover seconds dropped, e.g. -19800 prints -05:30.
    const int magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    out += fmt::format("{}{:02d}:{:02d}", offsetSeconds < 0 ? '-' : '+', magnitude / 3600, (magnitude / 60) % 60);
  }
  return out;
}

std::string Timestamp::format(const char* pattern) const {
  const std::tm tm = wallTime(*this);
  char buffer[128];
  // strftime returns 0 when the result does not fit in 128 bytes, which gives an empty string.
  const std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &tm);
  return std::string(buffer, n);
}

// Rounds half away from zero: 1.5 s gives 2, -1.5 s gives -2, 1.4999 s gives 1.
std::int64_t roundedSecondsBetween(const Timestamp& from, const Timestamp& to) {
  const std::int64_t ns = (to.unixSeconds - from.unixSeconds) * 1000000000LL + (to.nanos - from.nanos);
  const std::int64_t whole = ns / 1000000000LL;
  const std::int64_t rest = ns % 1000000000LL;
  if (rest >= 500000000LL) return whole + 1;
  if (rest <= -500000000LL) return whole - 1;
  return whole;
}

Result<Timestamp> parseRfc3339(std::string_view text) {
  auto bad = [&] { return fail("parsing time {} as RFC 3339: invalid format", quote(text)); };
  auto digits = [&](std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Fixed positions of YYYY-MM-DDTHH:MM:SS; at least 20 characters leaves room for the shortest
  // zone, Z. The separator may be T, t or a space.
  if (!digits(0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' ||
      !digits(8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(11, 2, hour) ||
      text[13] != ':' || !digits(14, 2, minute) || text[16] != ':' || !digits(17, 2, second)) {
    return bad();
  }
  // The day is checked against the real month length, so 2023-02-29 is refused; a second of 60 is
  // refused too.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return bad();
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are consumed but dropped, truncating to nanoseconds; fewer are
      // padded, e.g. .5 becomes 500000000.
      if (count < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad();
    for (std::size_t i = count; i < 9; ++i) nanos *= 10;
  }
  int offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh = 0, om = 0;
    // The offset must be exactly a sign then HH:MM; the pos + 3 check guards reading the colon.
    if (!digits(pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' || !digits(pos + 4, 2, om)) return bad();
    if (oh > 23 || om > 59) return bad();
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  // Anything after the zone makes the text invalid.
  if (pos != text.size()) return bad();
  Timestamp t;
  // Only year 1 midnight UTC with no fraction maps to the zero Timestamp; that wall time with any
  // other offset becomes an ordinary value.
  if (year == 1 && month == 1 && day == 1 && hour == 0 && minute == 0 && second == 0 && nanos == 0 && offset == 0) {
    return t;  // the zero time
  }
  t.zero = false;
  // Subtracting the offset turns wall time into UTC, e.g. 1970-01-01T05:30:00+05:30 gives 19800 -
  // 19800 = 0.
  t.unixSeconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second - offset;
  t.nanos = static_cast<std::int32_t>(nanos);
  t.offsetSeconds = offset;
  return t;
}

}  // namespace talvo
