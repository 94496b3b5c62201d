/*
 * Tests the talvo::json wrapper by its observable results. parse accepts exactly one value with
 * surrounding whitespace, while parseFirst stops after the first complete value. Invalid UTF-8 and
 * lone surrogates become U+FFFD on both reading and writing. Deep nesting fails with a depth error
 * instead of crashing. dump keeps insertion order for Ordered records and sorts keys for Value
 * maps. The Reader tests go through readFields, so each case checks both the error text and that
 * fields keep their defaults when reading fails.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace json = talvo::json;

namespace {

TEST(JsonParse, WholeDocumentOrFirstValue) {
  ASSERT_TRUE(json::parse(" {\"a\": 1} \n"));
  // Trailing non-whitespace or a second value makes parse fail; whitespace alone after the value
  // does not.
  EXPECT_FALSE(json::parse("{\"a\": 1} x"));
  EXPECT_FALSE(json::parse("{\"a\": 1}{}"));
  EXPECT_FALSE(json::parse(""));

  // parseFirst ignores whatever follows the first value, so the second object and the junk are
  // dropped.
  auto first = json::parseFirst("{\"a\": 1}{\"b\": 2} trailing junk");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(json::dump(*first), R"({"a":1})");
  // With two numbers separated by a space, only 12 is read.
  auto number = json::parseFirst("12 34");
  ASSERT_TRUE(number);
  EXPECT_EQ(*number, 12);
  // Empty, blank and truncated input give no first value to return.
  EXPECT_FALSE(json::parseFirst(""));
  EXPECT_FALSE(json::parseFirst("   "));
  EXPECT_FALSE(json::parseFirst("{\"a\": "));
}

TEST(JsonParse, InvalidTextBecomesReplacementCharacters) {
  // Bad bytes in keys and values, and lone surrogate escapes, read as U+FFFD.
  auto value = json::parse("{\"k\xff\": \"a\xc3(b\", \"s\": \"x\\ud800y\\udc00z\", \"pair\": \"\\ud83d\\ude42\"}");
  ASSERT_TRUE(value) << value.error().message();
  // The key's \xff and the truncated \xc3 before '(' each become one U+FFFD; the '(' itself is
  // kept.
  EXPECT_EQ((*value)["k\uFFFD"], "a\uFFFD(b");
  EXPECT_EQ((*value)["s"], "x\uFFFDy\uFFFDz");
  // A proper high/low pair still combines into one code point.
  EXPECT_EQ((*value)["pair"], "🙂");
  // A high surrogate that ends the string also becomes U+FFFD in parseFirst.
  auto first = json::parseFirst("\"\\udbff\" rest");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "\uFFFD");

  // Writing never throws either.
  json::Value sorted = {{"bad", std::string("x\xffy")}};
  EXPECT_EQ(json::dump(sorted), "{\"bad\":\"x\uFFFDy\"}");
  // Ordered objects get the same replacement on output; a lone lead byte becomes one U+FFFD.
  json::Ordered ordered = {{"bad", std::string("\xc3")}};
  EXPECT_EQ(json::dump(ordered), "{\"bad\":\"\uFFFD\"}");
}

TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
  for (const char* open : {"[", "{\"a\":"}) {
    std::string deep;
    // This builds 100000 unclosed levels; the error must name the depth limit, not just report the
    // missing closing brackets.
    for (int i = 0; i < 100000; ++i) deep += open;
    auto parsed = json::parse(deep);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message().find("exceeded max depth"), std::string::npos) << parsed.error().message();
    // parseFirst applies the same limit.
    EXPECT_FALSE(json::parseFirst(deep));
  }
  // Brackets inside strings do not count, and moderate nesting is fine.
  const std::string brackets = "\"" + std::string(20000, '[') + "\"";
  // 20000 brackets inside a string literal are ordinary characters, so they add no depth.
  EXPECT_TRUE(json::parse(brackets));
  const std::string moderate = std::string(500, '[') + std::string(500, ']');
  auto parsed = json::parse(moderate);
  ASSERT_TRUE(parsed);
  // 500 levels parse, and dump without an indent writes them back byte for byte.
  EXPECT_EQ(json::dump(*parsed), moderate);
}

TEST(JsonDump, RecordsKeepFieldOrderMapsSortKeys) {
  json::Ordered record;
  record["zeta"] = 1;
  record["alpha"] = "x";
  // putIfNotEmpty skips the empty string, so "empty" never appears in the output.
  json::putIfNotEmpty(record, "empty", "");
  json::putIfNotEmpty(record, "name", "n");
  // Zero is skipped, but the negative count below is written.
  json::putIfNotZero(record, "zero", 0);
  json::putIfNotZero(record, "count", -2);
  // false is skipped and true is written.
  json::putIfTrue(record, "off", false);
  json::putIfTrue(record, "on", true);
  // Ordered keeps insertion order (zeta before alpha) and leaves the skipped members out.
  EXPECT_EQ(json::dump(record), R"({"zeta":1,"alpha":"x","name":"n","count":-2,"on":true})");

  json::Value map = {{"zeta", 1}, {"alpha", 2}};
  // Value sorts its keys, so alpha comes before zeta whatever the insertion order.
  EXPECT_EQ(json::dump(map), R"({"alpha":2,"zeta":1})");
  // An indent of 2 puts each member on its own line, with two spaces and a ": " separator.
  EXPECT_EQ(json::dump(map, 2), "{\n  \"alpha\": 2,\n  \"zeta\": 1\n}");
}

// Each member starts at a non-zero default, so a test can tell an untouched member from one the
// Reader wrote.
struct Fields {
  std::string text = "default";
  std::int64_t number = 7;
  int small = 3;
  bool flag = true;
  std::vector<std::string> list = {"default"};
};

// Parses the document and reads the five members under the label "test record", which appears in
// Reader errors; a parse failure is returned unchanged.
talvo::Result<void> readFields(const std::string& document, Fields& fields) {
  auto value = json::parse(document);
  if (!value) return tl::unexpected(value.error());
  return json::Reader(*value, "test record")
      .field("text", fields.text)
      .field("number", fields.number)
      .field("small", fields.small)
      .field("flag", fields.flag)
      .field("list", fields.list)
      .result();
}

TEST(JsonReader, ReadsMembersLeavesDefaultsIgnoresUnknown) {
  Fields fields;
  // number is exactly INT64_MIN, the unknown member is skipped, and small is null.
  auto result = readFields(
      R"({"text":"t","number":-9223372036854775808,"flag":false,"list":["a","b"],"unknown":{"x":[1]},"small":null})",
      fields);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(fields.text, "t");
  EXPECT_EQ(fields.number, INT64_MIN);
  EXPECT_EQ(fields.small, 3);  // null leaves the default
  EXPECT_FALSE(fields.flag);
  EXPECT_EQ(fields.list, (std::vector<std::string>{"a", "b"}));

  Fields max;
  // INT64_MAX is also read without loss.
  ASSERT_TRUE(readFields(R"({"number":9223372036854775807})", max));
  EXPECT_EQ(max.number, INT64_MAX);

  Fields untouched;
  // A null document reads as having no members and leaves every default in place.
  ASSERT_TRUE(readFields("null", untouched));
  EXPECT_EQ(untouched.text, "default");
  EXPECT_EQ(untouched.number, 7);
}

TEST(JsonReader, RefusesWrongTypes) {
  struct Case {
    std::string document;
    std::string inMessage;  // part of the expected error
  };
  // int64 refuses floats, exponent forms even when the value is integral such as 1e3, values above
  // INT64_MAX, strings and booleans; 2147483648 is one past the int maximum.
  const std::vector<Case> cases = {
      {R"({"number":1.5})", "field number of type int64"},
      {R"({"number":"1"})", "cannot read string into test record field number of type int64"},
      {R"({"number":1e3})", "field number of type int64"},
      {R"({"number":18446744073709551615})", "field number of type int64"},
      {R"({"number":9223372036854775808})", "field number of type int64"},
      {R"({"number":1e300})", "field number of type int64"},
      {R"({"number":true})", "cannot read boolean into test record field number of type int64"},
      {R"({"small":2147483648})", "field small of type int"},
      {R"({"text":5})", "cannot read number 5 into test record field text of type string"},
      {R"({"flag":"true"})", "field flag of type bool"},
      {R"({"list":"a"})", "field list of type []string"},
      {R"({"list":["a",1]})", "field list of type []string"},
      {R"([{"text":"t"}])", "cannot read array into test record"},
      {R"("text")", "cannot read string into test record"},
  };
  for (const auto& c : cases) {
    Fields fields;
    auto result = readFields(c.document, fields);
    ASSERT_FALSE(result) << c.document;
    EXPECT_NE(result.error().message().find(c.inMessage), std::string::npos)
        << c.document << " -> " << result.error().message();
    // A refused document leaves number at its default of 7, even when number is the bad field.
    EXPECT_EQ(fields.number, 7) << c.document;
  }

  // The first mismatch is kept; later fields are not read.
  Fields fields;
  // text fails first, so number is never assigned even though 2 would be valid.
  auto result = readFields(R"({"text":1,"number":2,"flag":"x"})", fields);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("field text"), std::string::npos);
  EXPECT_EQ(fields.number, 7);
}

}  // namespace
