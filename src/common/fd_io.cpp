/*
 * Loops raw write and read calls until all bytes move or end of file arrives, retrying calls a
 * signal interrupts.
 */
#include "common/fd_io.hpp"

#include <cerrno>
#include <unistd.h>

namespace talvo {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool readAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero means end of file; after a failed read, chunks already appended stay in out.
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace talvo
