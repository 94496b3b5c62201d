#pragma once
// Moves the process into a directory for one test and back afterwards.

#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace talvo::testing {

class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& directory) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd failed");
    previous_ = buffer;
    if (::chdir(directory.c_str()) != 0) throw std::runtime_error("chdir " + directory + " failed");
  }
  ~ScopedChdir() { (void)::chdir(previous_.c_str()); }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::string previous_;
};

}  // namespace talvo::testing
