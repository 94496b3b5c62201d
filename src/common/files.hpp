#pragma once
// Whole-file reads and crash-safe whole-file writes.

#include "common/error.hpp"

#include <optional>
#include <string>
#include <sys/types.h>

namespace talvo::files {

// The file's content; an empty optional when it does not exist. Other failures are errors
// worded "open <path>: <reason>".
Result<std::optional<std::string>> readIfExists(const std::string& path);

struct AtomicWrite {
  mode_t mode = 0644;            // mode of a newly created file
  bool keepExistingMode = false; // an existing file's mode is kept
  bool sync = true;              // flush to disk before the rename
};

// Writes `data` to a temporary file beside `path` (created exclusively, never following a
// symbolic link), flushes it and renames it over `path`: readers see the old file or the
// new one, never a torn one. The temporary file is removed on failure.
Result<void> writeAtomic(const std::string& path, std::string_view data, const AtomicWrite& options = {});

// mkdir -p with the mode for every directory it creates.
Result<void> makeDirectories(const std::string& path, mode_t mode);

}  // namespace talvo::files
