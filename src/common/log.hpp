#pragma once
// The standard logger: "YYYY/MM/DD HH:MM:SS " (local time) + message + newline on standard
// error, each line one write so that lines from many threads never interleave.

#include <fmt/format.h>

#include <string_view>

namespace talvo::log {

void line(std::string_view message);

template <typename... Args>
void printf(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

// Redirects log lines to another descriptor (tests); -1 restores standard error.
void setDescriptor(int fd);

}  // namespace talvo::log
