#pragma once
// Lexical path operations with the exact rules of the slot walk: Clean collapses "//", "."
// and "..", Base and Dir split without touching the file system.

#include <string>

namespace talvo::shell {

std::string cleanPath(const std::string& path);
// Last element, trailing slashes removed; "." for "", "/" for all slashes.
std::string baseName(std::string path);
// Everything but the last element, cleaned; "." when there is no slash.
std::string dirName(const std::string& path);

}  // namespace talvo::shell
