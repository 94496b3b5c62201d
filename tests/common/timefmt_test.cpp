/*
 * Tests RFC 3339 parsing and formatting on talvo::Timestamp. The cases check round trips through
 * rfc3339Nano, with trimmed fractions and preserved offsets. They also check the zero value for
 * year 1 UTC, error messages that quote the input, and roundedSecondsBetween, which rounds halves
 * away from zero in any zone.
 */
#include "common/timefmt.hpp"

#include "common/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using talvo::parseRfc3339;
using talvo::Timestamp;

TEST(Rfc3339, RoundTrips) {
  struct Case {
    std::string text;
    std::int64_t unixSeconds;
    std::string formatted;  // empty: same as text
  };
  // 23:59+02:00 and 16:29-05:30 are both 21:59 UTC, so they share unixSeconds. Trailing fraction
  // zeros are dropped, an all-zero fraction vanishes, and a lowercase t or z is written in
  // uppercase.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0, ""},
      {"2024-03-05T23:59:00+02:00", 1709675940, ""},
      {"2024-03-05T16:29:00-05:30", 1709675940, ""},
      {"2024-02-29T12:00:00.5Z", 1709208000, ""},
      {"2024-02-29T12:00:00.123456789Z", 1709208000, ""},
      {"2024-02-29T12:00:00.120000000+01:00", 1709204400, "2024-02-29T12:00:00.12+01:00"},
      {"2024-02-29T12:00:00.000Z", 1709208000, "2024-02-29T12:00:00Z"},
      {"2024-02-29t12:00:00z", 1709208000, "2024-02-29T12:00:00Z"},
      {"1969-12-31T23:59:59Z", -1, ""},
      {"0001-01-01T00:00:00+01:00", -62135600400, ""},
  };
  for (const auto& c : cases) {
    auto parsed = parseRfc3339(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
    EXPECT_FALSE(parsed->zero) << c.text;
    // unixSeconds ignores the fraction, so .5 still gives 1709208000.
    EXPECT_EQ(parsed->unixSeconds, c.unixSeconds) << c.text;
    EXPECT_EQ(parsed->rfc3339Nano(), c.formatted.empty() ? c.text : c.formatted);
  }
  auto fraction = parseRfc3339("2024-02-29T12:00:00.123456789Z");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->nanos, 123456789);
}

TEST(Rfc3339, ZeroTime) {
  EXPECT_EQ(Timestamp{}.rfc3339Nano(), "0001-01-01T00:00:00Z");
  auto zero = parseRfc3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(zero);
  // Year 1 at UTC sets the zero flag and equals a default Timestamp; the same clock time at +01:00
  // in the table above is not zero.
  EXPECT_TRUE(zero->zero);
  EXPECT_EQ(*zero, Timestamp{});
  EXPECT_EQ(zero->rfc3339Nano(), "0001-01-01T00:00:00Z");
}

TEST(Rfc3339, RefusesMalformedText) {
  for (const char* text : {"", "2024-03-05", "2024-03-05T23:59:00", "2024-03-05 23:59:00Z x", "2024-13-01T00:00:00Z",
                           "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
                           "2024-03-05T24:00:00Z", "2024-03-05T23:60:00Z", "2024-03-05T23:59:60Z",
                           "2024-03-05T23:59:00.Z", "2024-03-05T23:59:00+0200", "2024-03-05T23:59:00+02",
                           "2024-03-05T23:59:00+24:00", "2024-03-05T23:59:00+02:60", "2024-3-05T23:59:00Z"}) {
    auto parsed = parseRfc3339(text);
    ASSERT_FALSE(parsed) << text;
    // Each error message must include the input as quote renders it.
    EXPECT_NE(parsed.error().message().find(talvo::quote(text)), std::string::npos) << parsed.error().message();
  }
}

TEST(Rfc3339, RoundedSecondsBetweenHalvesAwayFromZero) {
  auto at = [](std::int64_t seconds, std::int32_t nanos) {
    Timestamp t;
    t.zero = false;
    t.unixSeconds = 1700000000 + seconds;
    t.nanos = nanos;
    return t;
  };
  const Timestamp start = at(0, 0);
  struct Case {
    Timestamp to;
    std::int64_t expected;
  };
  // For example, -1 s plus 0.5 s is -0.5, a half, which rounds away from zero to -1. With
  // 500000001 ns it is -0.499999999, which rounds to 0. -2 s plus 0.499999999 s is -1.500000001,
  // which rounds to -2.
  const std::vector<Case> cases = {
      {at(0, 0), 0},          {at(0, 499999999), 0},  {at(0, 500000000), 1},  {at(1, 499999999), 1},
      {at(1, 500000000), 2},  {at(90, 0), 90},        {at(-1, 500000000), -1}, {at(-1, 500000001), 0},
      {at(-2, 500000000), -2}, {at(-2, 499999999), -2}, {at(-3, 500000000), -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(roundedSecondsBetween(start, c.to), c.expected) << c.to.unixSeconds << "." << c.to.nanos;
  }
  // Offsets do not matter: the same instant in another zone.
  auto a = parseRfc3339("2024-03-05T10:00:00Z");
  auto b = parseRfc3339("2024-03-05T12:00:01.6+02:00");
  ASSERT_TRUE(a && b);
  // b is 10:00:01.6 UTC, 1.6 seconds after a, which rounds to 2.
  EXPECT_EQ(roundedSecondsBetween(*a, *b), 2);
}

}  // namespace
