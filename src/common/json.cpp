#include "common/json.hpp"

#include "common/utf8.hpp"

#include <limits>
#include <sstream>

namespace talvo::json {
namespace {

std::string parseMessage(const nlohmann::json::exception& e) {
  // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> drop the tag.
  std::string message = e.what();
  if (auto pos = message.find("] "); pos != std::string::npos) message.erase(0, pos + 2);
  return message;
}

}  // namespace

Result<Value> parse(std::string_view text) {
  try {
    return Value::parse(utf8::sanitize(text));
  } catch (const nlohmann::json::exception& e) {
    return fail("{}", parseMessage(e));
  }
}

Result<Value> parseFirst(std::string_view text) {
  // The stream extractor reads one value and leaves whatever follows it.
  std::istringstream input(utf8::sanitize(text));
  try {
    Value value;
    input >> value;
    return value;
  } catch (const nlohmann::json::exception& e) {
    return fail("{}", parseMessage(e));
  }
}

std::string dump(const Value& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const Ordered& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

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
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

Reader::Reader(const Value& source, std::string_view what) : source_(source), what_(what) {
  if (!source_.is_object() && !source_.is_null()) {
    error_ = errorf("cannot read {} into {}", typeName(source_), what_);
  }
}

const Value* Reader::member(std::string_view key) {
  if (error_ || !source_.is_object()) return nullptr;
  auto it = source_.find(key);
  if (it == source_.end() || it->is_null()) return nullptr;
  return &*it;
}

void Reader::mismatch(std::string_view key, std::string_view expected, const Value& got) {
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
  if (const Value* v = member(key)) out = *v;
  return *this;
}

Result<void> Reader::result() const {
  if (error_) return tl::unexpected<Error>(*error_);
  return {};
}

}  // namespace talvo::json
