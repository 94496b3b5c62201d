#pragma once
// Small text helpers of the dispatcher's parsing.

#include <string>
#include <string_view>

namespace talvo::dispatcher {

// Removes leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);

// ASCII lower-casing; the command words compared here are ASCII.
std::string asciiLower(std::string_view text);

// Position of the first occurrence of `needle` (ASCII letters compared without case), or npos.
std::size_t findNoCase(std::string_view haystack, std::string_view needle);

}  // namespace talvo::dispatcher
