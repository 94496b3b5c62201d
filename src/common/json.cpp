/*
 * Wraps nlohmann/json with the program's reading and writing rules. Text goes through prepare()
 * before either parse function sees it: invalid UTF-8 and unpaired surrogate escapes become
 * U+FFFD, and nesting deeper than kMaxDepth is refused with an error. parse() then requires one
 * whole document, while parseFirst() reads a single value through a stream and leaves the rest.
 * Reader walks one parsed object field by field and keeps only the first type mismatch, so a chain
 * of field() calls can end in one result() check.
 */
#include "common/json.hpp"

#include "common/utf8.hpp"

#include <limits>
#include <sstream>

namespace talvo::json {
namespace {

// Deeper documents are refused before parsing: the parser itself copes, but copying or
// writing such a value recurses once per level and would overflow the stack.
constexpr std::size_t kMaxDepth = 10000;

// Reads exactly four hex digits starting at `at` as one UTF-16 unit, e.g. "00e9" gives 233; too
// few characters or any non-hex digit gives -1, which no surrogate range matches.
int hexUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

// The text as the parser should see it: invalid UTF-8 and unpaired surrogate escapes become
// U+FFFD (the parser would refuse them; a decoder replaces them), and nesting is bounded.
// With firstValueOnly, only the first value is examined.
Result<std::string> prepare(std::string_view raw, bool firstValueOnly) {
  const std::string text = utf8::sanitize(raw);
  std::string fixed;
  std::size_t copied = 0;
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Brackets inside strings must not count toward depth, so the scan tracks whether it is inside
    // a string; an escaped quote is skipped together with its backslash and so never ends the
    // string.
    if (inString) {
      if (c == '"') {
        inString = false;
        if (firstValueOnly && depth == 0) break;
      } else if (c == '\\' && i + 1 < text.size()) {
        const int unit = text[i + 1] == 'u' ? hexUnit(text, i + 2) : -1;
        if (unit >= 0xd800 && unit <= 0xdfff) {
          const bool paired = unit <= 0xdbff && text.compare(i + 6, 2, "\\u") == 0 &&
                              hexUnit(text, i + 8) >= 0xdc00 && hexUnit(text, i + 8) <= 0xdfff;
          if (paired) {
            // Skips the 12-character pair; with the loop's ++i the scan resumes just after the
            // second escape.
            i += 11;
          } else {
            // The 6-character escape is replaced: the text before it is flushed into fixed,
            // copying resumes after it, and i + 5 plus the loop's ++i lands on the next character.
            fixed.append(text, copied, i - copied).append("\\ufffd");
            copied = i + 6;
            i += 5;
          }
        } else {
          ++i;  // the escaped character
        }
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Both kinds of opener count toward one depth, so mixed nesting is bounded too; the 10001st
      // unclosed opener fails.
      if (++depth > kMaxDepth) return fail("invalid character '{}' exceeded max depth", c);
    } else if (c == ']' || c == '}') {
      // Closers without an opener do not push depth below zero; the parser reports that imbalance
      // itself.
      if (depth > 0) --depth;
      // Returning to depth 0 ends the first array or object, e.g. "[[1]] x" stops at the second ];
      // the text after it is still returned, only not scanned.
      if (firstValueOnly && depth == 0) break;
    } else if (firstValueOnly && depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      break;  // a scalar first value holds nothing nested
    }
  }
  // A replacement always sets copied to at least 6, so 0 means nothing was replaced and the
  // sanitized text is returned whole.
  if (copied == 0) return text;
  fixed.append(text, copied);
  return fixed;
}

std::string parseMessage(const nlohmann::json::exception& e) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> drop the tag.
  std::string message = e.what();
  if (auto pos = message.find("] "); pos != std::string::npos) message.erase(0, pos + 2);
  return message;
}

}  // namespace

// Trailing content after the document makes Value::parse throw, and it is reported like any other
// parse error.
Result<Value> parse(std::string_view text) {
  auto prepared = prepare(text, false);
  if (!prepared) return tl::unexpected(prepared.error());
  try {
    return Value::parse(*prepared);
  } catch (const nlohmann::json::exception& e) {
    return fail("{}", parseMessage(e));
  }
}

Result<Value> parseFirst(std::string_view text) {
  // The stream extractor reads one value and leaves whatever follows it.
  auto prepared = prepare(text, true);
  if (!prepared) return tl::unexpected(prepared.error());
  std::istringstream input(std::move(*prepared));
  try {
    Value value;
    input >> value;
    return value;
  } catch (const nlohmann::json::exception& e) {
    return fail("{}", parseMessage(e));
  }
}

std::string dump(const Value& value, int indent) {
  // error_handler_t::replace writes invalid UTF-8 inside strings as U+FFFD instead of throwing;
  // ensure_ascii is off, so valid non-ASCII text is written as it is.
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const Ordered& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// An omitted member leaves no key at all, so a Reader sees it as missing rather than as empty.
void putIfNotEmpty(Ordered& object, std::string_view key, const std::string& value) {
  if (!value.empty()) object[std::string(key)] = value;
}
void putIfNotZero(Ordered& object, std::string_view key, std::int64_t value) {
  if (value != 0) object[std::string(key)] = value;
}
void putIfTrue(Ordered& object, std::string_view key, bool value) {
  if (value) object[std::string(key)] = true;
}

std::string typeName(const Value& value) {
  if (value.is_number()) return "number";
  return value.type_name();
}

bool isInt64(const Value& value) {
  // Non-negative integers may be stored unsigned; those above INT64_MAX, e.g. 9223372036854775808,
  // do not fit. A float such as 1.5 fails is_number_integer.
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

Reader::Reader(const Value& source, std::string_view what) : source_(source), what_(what) {
  // A null source is accepted and reads nothing; any other non-object sets the error at once,
  // after which every field() is a no-op.
  if (!source_.is_object() && !source_.is_null()) {
    error_ = errorf("cannot read {} into {}", typeName(source_), what_);
  }
}

const Value* Reader::member(std::string_view key) {
  if (error_ || !source_.is_object()) return nullptr;
  auto it = source_.find(key);
  // A member set to null counts as absent and leaves the target untouched.
  if (it == source_.end() || it->is_null()) return nullptr;
  return &*it;
}

void Reader::mismatch(std::string_view key, std::string_view expected, const Value& got) {
  // Numbers show their value, e.g. "cannot read number 1.5 into wakeup event field n of type int".
  const std::string shown = got.is_number() ? "number " + got.dump() : typeName(got);
  error_ = errorf("cannot read {} into {} field {} of type {}", shown, what_, key, expected);
}

Reader& Reader::field(std::string_view key, std::string& out) {
  if (const Value* v = member(key)) {
    if (v->is_string()) {
      out = v->get<std::string>();
    } else {
      mismatch(key, "string", *v);
    }
  }
  return *this;
}

Reader& Reader::field(std::string_view key, std::int64_t& out) {
  if (const Value* v = member(key)) {
    if (isInt64(*v)) {
      out = v->get<std::int64_t>();
    } else {
      mismatch(key, "int64", *v);
    }
  }
  return *this;
}

Reader& Reader::field(std::string_view key, int& out) {
  if (const Value* v = member(key)) {
    // The int64 check runs first so that get<int64_t>() is only called on integers; 3000000000
    // passes it but fails the int range.
    if (isInt64(*v) && v->get<std::int64_t>() >= std::numeric_limits<int>::min() &&
        v->get<std::int64_t>() <= std::numeric_limits<int>::max()) {
      out = v->get<int>();
    } else {
      mismatch(key, "int", *v);
    }
  }
  return *this;
}

Reader& Reader::field(std::string_view key, bool& out) {
  if (const Value* v = member(key)) {
    if (v->is_boolean()) {
      out = v->get<bool>();
    } else {
      mismatch(key, "bool", *v);
    }
  }
  return *this;
}

Reader& Reader::field(std::string_view key, std::vector<std::string>& out) {
  if (const Value* v = member(key)) {
    if (!v->is_array()) {
      mismatch(key, "[]string", *v);
      return *this;
    }
    // Items gather in a temporary so that a non-string item part way through leaves `out`
    // unchanged.
    std::vector<std::string> items;
    for (const auto& item : *v) {
      if (!item.is_string()) {
        mismatch(key, "[]string", item);
        return *this;
      }
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }
  return *this;
}

Reader& Reader::raw(std::string_view key, std::optional<Value>& out) {
  // The member is copied into out, so it stays usable after the source is gone.
  if (const Value* v = member(key)) out = *v;
  return *this;
}

Result<void> Reader::result() const {
  if (error_) return tl::unexpected<Error>(*error_);
  return {};
}

}  // namespace talvo::json
