/*
 * Wraps POSIX file calls in Result helpers whose errors read "op path: reason". A missing file
 * reads as an empty optional. An atomic write goes to an exclusively created temporary beside the
 * target, which is renamed over it only after write, optional sync and close succeed, and is
 * unlinked on failure. Directories are created prefix by prefix and then checked.
 */
#include "common/files.hpp"

#include "common/fd_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::files {
namespace {

std::string reason() { return std::strerror(errno); }

// Lower-cases only the first character, matching the lower-case message style.
std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

Result<std::optional<std::string>> readIfExists(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail("open {}: {}", path, lowerFirst(reason()));
  }
  std::string data;
  const bool ok = readAll(fd, data);
  // close can overwrite errno, so the read's value is saved first.
  const int savedErrno = errno;
  ::close(fd);
  if (!ok) return fail("read {}: {}", path, lowerFirst(std::strerror(savedErrno)));
  return std::optional<std::string>(std::move(data));
}

Result<void> writeAtomic(const std::string& path, std::string_view data, const AtomicWrite& options) {
  mode_t mode = options.mode;
  if (options.keepExistingMode) {
    // The file itself, not what a link there points at: the rename replaces the link.
    struct stat st {};
    // A missing file, a link or a non-regular file leaves options.mode in place; the mask keeps
    // permission and special bits.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  // A fresh unpredictable name, created exclusively: a planted file or link is never reused.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    // The modulo limits the suffix to at most nine digits, e.g. path.tmp42.
    temp = path + ".tmp" + std::to_string(random() % 1000000000ULL);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) return fail("open {}: {}", temp, lowerFirst(reason()));
  }
  // All 16 names were taken; errno still holds EEXIST from the last try.
  if (fd < 0) return fail("open {}: {}", temp, lowerFirst(reason()));
  auto abandon = [&](const std::string& what) {
    const std::string why = lowerFirst(reason());
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("{} {}: {}", what, temp, why);
  };
  // The umask trims the mode given to open; fchmod sets it exactly.
  if (::fchmod(fd, mode) != 0) return abandon("chmod");
  if (!writeAll(fd, data)) return abandon("write");
  if (options.sync && ::fsync(fd) != 0) return abandon("sync");
  if (::close(fd) != 0) {
    const std::string why = lowerFirst(reason());
    ::unlink(temp.c_str());
    return fail("close {}: {}", temp, why);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string why = lowerFirst(reason());
    ::unlink(temp.c_str());
    return fail("rename {} {}: {}", temp, path, why);
  }
  return {};
}

Result<void> makeDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  std::string current;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // Example "/a/b": a search from index 1 finds 2, giving "/a"; the next search finds none,
    // giving "/a/b", and npos ends the loop.
    pos = path.find('/', pos + 1);
    current = path.substr(0, pos);
    if (current.empty()) continue;
    // EEXIST passes even for a non-directory; the stat below catches that.
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) {
      return fail("mkdir {}: {}", current, lowerFirst(reason()));
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("mkdir {}: not a directory", path);
  return {};
}

}  // namespace talvo::files
