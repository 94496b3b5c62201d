// Flag values are read with the integer and boolean syntax of Go tools, errors included.

#include "cli/command.hpp"
#include "cli/flag_values.hpp"

#include <gtest/gtest.h>

namespace talvo::cli {
namespace {

struct IntCase {
  const char* text;
  std::int64_t value;   // when error is empty
  // An empty string marks a case that must parse; otherwise it holds the text expected after the
  // quoted input.
  const char* error;    // the problem after `parsing "<text>": `, or ""
};

TEST(ParseGoInt, MatchesGoSyntax) {
  const IntCase cases[] = {
      {"0", 0, ""},
      {"7", 7, ""},
      {"+7", 7, ""},
      {"-7", -7, ""},
      {"0x1F", 31, ""},
      {"0X1f", 31, ""},
      {"-0x10", -16, ""},
      {"0b101", 5, ""},
      {"0o17", 15, ""},
      {"017", 15, ""},
      {"1_000", 1000, ""},
      {"0x_1F", 31, ""},
      {"0_7", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"0x7fffffffffffffff", INT64_MAX, ""},
      {"9223372036854775808", 0, "value out of range"},
      {"-9223372036854775809", 0, "value out of range"},
      {"99999999999999999999", 0, "value out of range"},
      {"0xffffffffffffffffff", 0, "value out of range"},
      // Overflow is found before the bad character, as Go reports it.
      {"99999999999999999999x", 0, "value out of range"},
      {"", 0, "invalid syntax"},
      {"abc", 0, "invalid syntax"},
      {" 7", 0, "invalid syntax"},
      {"7 ", 0, "invalid syntax"},
      {"+", 0, "invalid syntax"},
      {"-", 0, "invalid syntax"},
      {"--7", 0, "invalid syntax"},
      {"08", 0, "invalid syntax"},
      {"0x", 0, "invalid syntax"},
      {"0b", 0, "invalid syntax"},
      {"0b2", 0, "invalid syntax"},
      {"1.5", 0, "invalid syntax"},
      {"1e3", 0, "invalid syntax"},
      {"_1", 0, "invalid syntax"},
      {"1_", 0, "invalid syntax"},
      {"1__0", 0, "invalid syntax"},
      {"0x_", 0, "invalid syntax"},
      {"0b1_", 0, "invalid syntax"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text: ") + c.text);
    const auto parsed = parseGoInt(c.text);
    // This tests for an empty C string.
    if (*c.error == '\0') {
      ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
      EXPECT_EQ(*parsed, c.value);
    } else {
      ASSERT_FALSE(parsed.has_value());
      // The message names Go's function and quotes the original text, spaces included.
      EXPECT_EQ(parsed.error().message(), std::string("strconv.ParseInt: parsing \"") + c.text + "\": " + c.error);
    }
  }
}

TEST(ParseGoBool, AcceptsGoSpellingsOnly) {
  // Only these six spellings, in the cases listed, are true; mixed case such as "tRUE" fails
  // below.
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(parseGoBool(yes), true) << yes;
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(parseGoBool(no), false) << no;
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) {
    const auto parsed = parseGoBool(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().message(), std::string("strconv.ParseBool: parsing \"") + bad + "\": invalid syntax");
  }
}

// A failed set leaves the variable at its default and the flag unchanged. Errors name the flag as
// "--port", and a later good set updates both the value and changed.
TEST(FlagSetSet, NamesTheFlagAndKeepsTheValueOnError) {
  FlagSet flags;
  std::int64_t port = 0;
  bool all = false;
  flags.intVar(&port, "port", 18081, "port");
  flags.boolVar(&all, "all", false, "all");

  // lookup returns a pointer; it is dereferenced here because "port" was just registered.
  auto outOfRange = flags.set(*flags.lookup("port"), "99999999999999999999");
  ASSERT_FALSE(outOfRange.has_value());
  EXPECT_EQ(outOfRange.error().message(),
            "invalid argument \"99999999999999999999\" for \"--port\" flag: strconv.ParseInt: parsing "
            "\"99999999999999999999\": value out of range");
  auto badSyntax = flags.set(*flags.lookup("port"), "abc");
  ASSERT_FALSE(badSyntax.has_value());
  EXPECT_EQ(badSyntax.error().message(),
            "invalid argument \"abc\" for \"--port\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax");
  // After two failed sets, port still holds the registration default 18081.
  EXPECT_EQ(port, 18081);
  EXPECT_FALSE(flags.lookup("port")->changed);

  auto badBool = flags.set(*flags.lookup("all"), "x");
  ASSERT_FALSE(badBool.has_value());
  EXPECT_EQ(badBool.error().message(),
            "invalid argument \"x\" for \"--all\" flag: strconv.ParseBool: parsing \"x\": invalid syntax");

  ASSERT_TRUE(flags.set(*flags.lookup("port"), "0x10").has_value());
  EXPECT_EQ(port, 16);
  // changed is set only by a successful set.
  EXPECT_TRUE(flags.lookup("port")->changed);
}

TEST(FlagSetSet, StringArrayReplacesDefaultThenAppendsWithoutSplitting) {
  FlagSet flags;
  std::vector<std::string> repos{"stale"};
  flags.stringArrayVar(&repos, "repo", "repo");
  // The value is assigned after registration; the first set replaces it rather than appending to
  // "preset".
  repos = {"preset"};  // a value in place before parsing is replaced by the first occurrence
  Flag& flag = *flags.lookup("repo");
  ASSERT_TRUE(flags.set(flag, "a,b").has_value());
  // The second occurrence appends, giving {"a,b", "c"}.
  ASSERT_TRUE(flags.set(flag, "c").has_value());
  EXPECT_EQ(repos, (std::vector<std::string>{"a,b", "c"}));
}

}  // namespace
}  // namespace talvo::cli
