#pragma once
// Go-style quoting, the "%q" of the system's messages: double quotes, backslash escapes,
// \x for invalid UTF-8 bytes, \u / \U for non-printable runes; printable Unicode is kept.

#include <string>
#include <string_view>

namespace talvo {

std::string quote(std::string_view text);

}  // namespace talvo
