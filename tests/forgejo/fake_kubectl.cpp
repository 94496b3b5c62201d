/*
 * Builds a fake kubectl in a temporary directory: the constructor writes the shell script and an
 * empty logs directory, and each run of the script appends its arguments to a calls file in that
 * same directory. addLog compresses text with the real zstd and hands it to addRawLog, which
 * stores it as <taskID>.log.zst, the name the script looks up from the basename of its last
 * argument. calls() reads back the calls file, and path() puts the directory first on PATH so the
 * binary under test finds the script.
 */
#include "fake_kubectl.hpp"

#include "common/files.hpp"
#include "common/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace talvo::testing {
namespace {

// Each call writes its arguments one per line, followed by a --end-- line that calls() uses to
// split the calls.
constexpr const char* kScript = R"(#!/bin/sh
dir=$(dirname "$0")
{ for arg in "$@"; do printf '%s\n' "$arg"; done; echo '--end--'; } >> "$dir/calls"
for last in "$@"; do :; done
name=$(basename "$last")
if [ -f "$dir/logs/$name" ]; then cat "$dir/logs/$name"; exit 0; fi
echo "cat: $last: No such file or directory" >&2
exit 1
)";

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string zstdCompress(const std::string& text) {
  process::Options options;
  options.argv = {"zstd", "-q", "-c", "-"};
  options.input = text;
  auto outcome = process::runChecked(options);
  if (!outcome) throw std::runtime_error("zstd: " + outcome.error().message());
  return outcome->out;
}

FakeKubectl::FakeKubectl() {
  const std::string script = dir_.file("kubectl");
  writeFile(script, kScript);
  ::chmod(script.c_str(), 0755);
  ::mkdir(dir_.file("logs").c_str(), 0755);
}

void FakeKubectl::addLog(std::int64_t taskID, const std::string& text) { addRawLog(taskID, zstdCompress(text)); }

void FakeKubectl::addRawLog(std::int64_t taskID, const std::string& bytes) {
  writeFile(dir_.file("logs/" + std::to_string(taskID) + ".log.zst"), bytes);
}

// Lines collect until --end-- closes a call; if the script never ran, the calls file is missing
// and the result is empty.
std::vector<std::vector<std::string>> FakeKubectl::calls() const {
  std::ifstream in(dir_.file("calls"));
  std::vector<std::vector<std::string>> calls;
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    if (line == "--end--") {
      calls.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return calls;
}

std::string FakeKubectl::path() const {
  const char* inherited = std::getenv("PATH");
  // If PATH is unset, /usr/bin:/bin stands in so common tools are still found after the script's
  // directory.
  return dir_.path() + ":" + (inherited ? inherited : "/usr/bin:/bin");
}

}  // namespace talvo::testing
