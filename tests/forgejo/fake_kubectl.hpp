#pragma once
// A fake `kubectl` for the log commands: a script on PATH that records each call's arguments
// and answers `... cat <path>` with the file logs/<basename of path> from its directory
// (compressed beforehand with the real zstd), or fails like cat when there is none.

#include "support/run_talvo.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::testing {

class FakeKubectl {
 public:
  FakeKubectl();

  // The log store holds `text`, zstd-compressed, as <taskID>.log.zst.
  void addLog(std::int64_t taskID, const std::string& text);
  // The log store holds these bytes as they are (not a zstd frame).
  void addRawLog(std::int64_t taskID, const std::string& bytes);

  // The argument lists of every call so far, oldest first.
  std::vector<std::vector<std::string>> calls() const;

  // PATH with the script's directory first.
  std::string path() const;
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// The real zstd's compression of `text`.
std::string zstdCompress(const std::string& text);

}  // namespace talvo::testing
