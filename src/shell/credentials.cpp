/*
 * Reads and writes the per-slot credentials JSON file. Loading treats a missing file as an empty
 * map and decodes each slot object through json::Reader. Saving takes an in-process mutex and then
 * an flock on a sibling .lock file, reloads the file, overlays only the non-empty values onto the
 * slot's entry, and replaces the file atomically. When the path is a symbolic link, the link's
 * target is replaced so the link survives. credentialsPath is evaluated on every call, so the
 * environment variable is read fresh each time.
 */
#include "shell/credentials.hpp"

#include "common/fd_io.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "shell/home.hpp"
#include "shell/path_names.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvo::shell {
namespace {

std::string systemReason(int error) {
  std::string text = std::strerror(error);
  // Lower-cases the first letter of strerror's text, so No such file becomes no such file inside
  // wrapped messages.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

bool allBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

Result<std::map<std::string, slotCredentials>> decodeCredentials(std::string_view text) {
  // A stream decoder reports a document without any value as EOF.
  if (allBlank(text)) return fail("EOF");
  auto document = json::parseFirst(text);
  if (!document) return fail(document.error());
  std::map<std::string, slotCredentials> entries;
  // A file holding only null decodes to an empty map.
  if (document->is_null()) return entries;
  if (!document->is_object()) return fail("cannot read {} into credentials map", json::typeName(*document));
  for (const auto& [slot, value] : document->items()) {
    slotCredentials entry;
    json::Reader reader(value, "slotCredentials");
    reader.field("forgejo_token", entry.ForgejoToken)
        .field("forgejo_username", entry.ForgejoUsername)
        .field("matrix_token", entry.MatrixToken)
        .field("matrix_mxid", entry.MatrixMXID);
    // The first slot that fails to read aborts the whole decode, so one bad entry makes the file
    // unreadable.
    if (auto ok = reader.result(); !ok) return fail(ok.error());
    entries[slot] = std::move(entry);
  }
  return entries;
}

std::string encodeCredentials(const std::map<std::string, slotCredentials>& entries) {
  json::Ordered document = json::Ordered::object();
  for (const auto& [slot, entry] : entries) {
    json::Ordered fields = json::Ordered::object();
    // Empty fields are left out, so a slot with nothing set is written as {}.
    json::putIfNotEmpty(fields, "forgejo_token", entry.ForgejoToken);
    json::putIfNotEmpty(fields, "forgejo_username", entry.ForgejoUsername);
    json::putIfNotEmpty(fields, "matrix_token", entry.MatrixToken);
    json::putIfNotEmpty(fields, "matrix_mxid", entry.MatrixMXID);
    document[slot] = std::move(fields);
  }
  return json::dump(document, 2) + "\n";
}

void mergeInto(std::string& stored, const std::string& given) {
  // Empty input never clears a stored value, so a save cannot erase a token.
  if (!given.empty()) stored = given;
}

// The file that a save replaces: the target of a symbolic link, so that the link survives.
std::string replacementTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  // If realpath fails, for example on a dangling link, the link path itself is replaced.
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Serialises saves between processes: an advisory lock on a file beside the credentials
// file, held for the whole read-merge-write.
class InterProcessLock {
 public:
  static Result<InterProcessLock> acquire(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link at the lock path; O_CREAT with mode 0600 makes the file
    // on first use.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("open {}: {}", path, systemReason(errno));
    // Blocks until other savers release the lock, retrying when a signal interrupts the wait.
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int saved = errno;
        ::close(fd);
        return fail("lock {}: {}", path, systemReason(saved));
      }
    }
    return InterProcessLock(fd);
  }
  // Moving sets the source to -1, so only one destructor closes the descriptor.
  InterProcessLock(InterProcessLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InterProcessLock& operator=(InterProcessLock&&) = delete;
  ~InterProcessLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit InterProcessLock(int fd) : fd_(fd) {}
  int fd_;
};

// Serialises saves within this process before the file lock is taken.
std::mutex& credentialsMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::string credentialsPath() {
  // A non-empty variable wins; an empty one counts as unset.
  if (const char* path = std::getenv("TALVO_CREDENTIALS_PATH"); path != nullptr && *path != '\0') return path;
  const auto home = homeDirectory();
  const std::string relative = ".config/talvo/credentials.json";
  // Without a home directory, the path stays relative to the working directory.
  if (!home) return relative;
  return cleanPath(*home + "/" + relative);
}

Result<std::map<std::string, slotCredentials>> loadAllCredentials() {
  const std::string path = credentialsPath();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is not an error: it reads as no credentials at all.
    if (errno == ENOENT) return std::map<std::string, slotCredentials>();
    return fail("open {}: {}", path, systemReason(errno));
  }
  std::string text;
  const bool ok = readAll(fd, text);
  // errno is saved before close can overwrite it.
  const int readError = errno;
  ::close(fd);
  if (!ok) return fail("parsing {}: {}", path, Error(fmt::format("read {}: {}", path, systemReason(readError))));
  auto entries = decodeCredentials(text);
  if (!entries) return fail("parsing {}: {}", path, entries.error());
  return entries;
}

Result<slotCredentials> loadSlotCredentials(const std::string& slot) {
  auto entries = loadAllCredentials();
  if (!entries) return fail(entries.error());
  if (auto it = entries->find(slot); it != entries->end()) return it->second;
  // An unknown slot yields an all-empty entry, not an error.
  return slotCredentials{};
}

Result<void> saveSlotCredentials(const std::string& slot, const std::string& forgejoToken,
                                 const std::string& forgejoUsername, const std::string& matrixToken,
                                 const std::string& matrixMXID) {
  std::lock_guard processLock(credentialsMutex());
  const std::string path = credentialsPath();

  // The directory must exist before the lock file beside the credentials can be made.
  if (auto made = files::makeDirectories(dirName(path), 0700); !made) return made;
  auto lock = InterProcessLock::acquire(path + ".lock");
  if (!lock) return fail(lock.error());

  // The file is reloaded under the lock, so entries saved concurrently for other slots are kept.
  auto entries = loadAllCredentials();
  if (!entries) return fail(entries.error());
  // operator[] creates the slot's entry when it is absent.
  slotCredentials& entry = (*entries)[slot];
  mergeInto(entry.ForgejoToken, forgejoToken);
  mergeInto(entry.ForgejoUsername, forgejoUsername);
  mergeInto(entry.MatrixToken, matrixToken);
  mergeInto(entry.MatrixMXID, matrixMXID);

  // Replaced whole, never truncated in place: a reader or a crash never sees half a file.
  files::AtomicWrite options;
  options.mode = 0600;
  options.keepExistingMode = true;
  return files::writeAtomic(replacementTarget(path), encodeCredentials(*entries), options);
}

}  // namespace talvo::shell
