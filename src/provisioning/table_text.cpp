/*
 * Counts UTF-8 code points with utf8::runeCount, so multi-byte names line up with ASCII ones.
 */
#include "provisioning/table_text.hpp"

#include "common/utf8.hpp"

namespace talvo::provisioning {

std::string padRight(const std::string& text, std::size_t width) {
  const std::size_t length = utf8::runeCount(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

}  // namespace talvo::provisioning
