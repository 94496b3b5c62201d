#pragma once
// Column padding for the provisioning tables.

#include <cstddef>
#include <string>

namespace talvo::provisioning {

// Pads with blanks to `width` characters (not bytes); longer text is kept whole.
std::string padRight(const std::string& text, std::size_t width);

}  // namespace talvo::provisioning
