/*
 * File helpers for the tests: writing a file whole with a chosen permission mode, reading one back
 * byte for byte, and a suffix check on strings.
 */
#pragma once
// Small file helpers for the provisioning tests.

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

namespace talvo::testing {

// The temporary stream is destroyed at the end of this statement, so the file is flushed and
// closed before chmod sets the mode.
inline void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace talvo::testing
