#include "common/log.hpp"

#include "common/fd_io.hpp"

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

namespace talvo::log {
namespace {
std::atomic<int> target{2};
// A write of more than PIPE_BUF bytes to a pipe may be split; one writer at a time keeps
// every line whole.
std::mutex writeMutex;
}

void setDescriptor(int fd) { target.store(fd < 0 ? 2 : fd); }

void line(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string text;
  text.reserve(n + message.size() + 1);
  text.append(stamp, n).append(message);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::lock_guard lock(writeMutex);
  (void)writeAll(target.load(), text);
}

}  // namespace talvo::log
