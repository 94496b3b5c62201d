#pragma once
// The program's JSON conventions on top of nlohmann/json:
// - records are written as Ordered objects in field order; omit-when-empty members are
//   left out with the put* helpers below; maps are written with sorted keys (json objects);
// - reading ignores unknown members, reads missing members as empty, and reports a member
//   of the wrong type as an error (1.5 is not an integer) instead of converting it;
// - invalid UTF-8 never throws: it becomes U+FFFD on reading and on writing.

#include "common/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::json {

using Value = nlohmann::json;           // objects keep keys sorted (maps)
using Ordered = nlohmann::ordered_json; // objects keep insertion order (records)

// Parses one JSON document. Trailing content after the document is an error.
Result<Value> parse(std::string_view text);
// Parses the first JSON value of the text and ignores what follows it (a stream decoder's
// single Decode).
Result<Value> parseFirst(std::string_view text);

// Compact (indent < 0) or indented output; invalid UTF-8 in strings becomes U+FFFD.
std::string dump(const Value& value, int indent = -1);
std::string dump(const Ordered& value, int indent = -1);

// Omit-when-empty writers for records.
void putIfNotEmpty(Ordered& object, std::string_view key, const std::string& value);
void putIfNotZero(Ordered& object, std::string_view key, std::int64_t value);
void putIfTrue(Ordered& object, std::string_view key, bool value);

// Reads the members of one object into typed fields. The source must be an object or null
// (null leaves every field as it is, as a decoder does). Fields read in the order asked;
// the first type mismatch is kept as the error and later reads do nothing.
class Reader {
 public:
  // `what` names the document in error messages ("wakeup event").
  explicit Reader(const Value& source, std::string_view what = "object");

  Reader& field(std::string_view key, std::string& out);
  Reader& field(std::string_view key, std::int64_t& out);
  Reader& field(std::string_view key, int& out);
  Reader& field(std::string_view key, bool& out);
  Reader& field(std::string_view key, std::vector<std::string>& out);
  // Nested object or other raw member; absent/null leave `out` untouched.
  Reader& raw(std::string_view key, std::optional<Value>& out);

  bool ok() const { return !error_; }
  // The first error, or success.
  Result<void> result() const;

 private:
  const Value* member(std::string_view key);
  void mismatch(std::string_view key, std::string_view expected, const Value& got);

  const Value& source_;
  std::string what_;
  std::optional<Error> error_;
};

// The JSON type name of a value as errors show it ("string", "number", "object", ...).
std::string typeName(const Value& value);

// Integer checks that never convert silently: true only for integral numbers in range.
bool isInt64(const Value& value);

}  // namespace talvo::json
