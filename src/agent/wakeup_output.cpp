/*
 * Opens the wakeup log defensively and provides the two closable sinks. WakeupOutput takes a
 * shared lock for each write and an exclusive one to close. Concurrent writers therefore never
 * block each other, but a close waits for writes in flight. After close the descriptor is -1 and
 * further lines are dropped. ProgressWriter serializes prints and drops them once its stream
 * pointer is cleared.
 */
#include "agent/wakeup_output.hpp"

#include "common/fd_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::agent {

Result<int> openWakeupLog(const std::string& path) {
  // O_NONBLOCK keeps a FIFO planted at the path from blocking the open; it is cleared below.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int error = errno;
    struct stat link {};
    // With O_NOFOLLOW, a symbolic link as the last path component makes the open fail with ELOOP;
    // lstat confirms that case before the specific message is given.
    if (error == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return fail("open {}: refusing to follow a symbolic link", path);
    }
    return fail("open {}: {}", path, std::strerror(error));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail("stat {}: {}", path, std::strerror(error));
  }
  // A file created by another user in a shared directory is refused even when it is writable.
  if (info.st_uid != ::geteuid()) {
    ::close(fd);
    return fail("file is owned by another user");
  }
  if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void WakeupOutput::writeLine(std::string_view json) {
  std::string line;
  line.reserve(json.size() + 8);
  line.append("WAKEUP ").append(json).push_back('\n');
  std::shared_lock lock(mu_);
  if (fd_ >= 0) (void)writeAll(fd_, line);
}

void WakeupOutput::close() {
  std::unique_lock lock(mu_);
  if (fd_ >= 0 && owned_) ::close(fd_);
  fd_ = -1;
}

void ProgressWriter::print(std::string_view text) {
  std::lock_guard lock(mu_);
  if (stream_ == nullptr) return;
  stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
  stream_->flush();
}

void ProgressWriter::close() {
  std::lock_guard lock(mu_);
  stream_ = nullptr;
}

}  // namespace talvo::agent
