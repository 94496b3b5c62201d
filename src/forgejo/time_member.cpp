/*
 * Reads RFC 3339 times out of JSON answers and formats them as dates.
 */
#include "forgejo/time_member.hpp"

namespace talvo::forgejo {

Result<void> readTime(const json::Value& object, std::string_view key, Timestamp& out, std::string_view what) {
  // A holder that is not an object, a missing key and a null value all succeed without touching
  // out.
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return fail("cannot read {} into {} field {} of type time", json::typeName(*it), what, key);
  }
  auto parsed = parseRfc3339(it->get<std::string>());
  if (!parsed) return fail("{} field {}: {}", what, key, parsed.error());
  out = *parsed;
  return {};
}

std::string formatDate(const Timestamp& time, bool withClock) {
  // The zero time is printed from fixed text instead of going through format.
  if (time.zero) return withClock ? "0001-01-01 00:00" : "0001-01-01";
  return time.format(withClock ? "%Y-%m-%d %H:%M" : "%Y-%m-%d");
}

}  // namespace talvo::forgejo
