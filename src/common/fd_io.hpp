#pragma once
// Whole writes and reads on raw descriptors, retrying on EINTR and short writes.

#include <string>
#include <string_view>

namespace talvo {

// Writes every byte; returns false (errno set) on failure.
bool writeAll(int fd, std::string_view data);

// Reads until end of file; returns false (errno set) on failure.
bool readAll(int fd, std::string& out);

}  // namespace talvo
