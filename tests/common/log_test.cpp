/*
 * Tests talvo::log by sending its output into a pipe. LogCapture points the logger at the pipe's
 * write end while a thread drains the read end into a string. finish points the logger away again,
 * closes the write end so the reader sees end of file, then joins the thread. Each test splits the
 * captured text into lines and checks the timestamp prefix and the message, including that long
 * lines from several threads stay whole.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Captures log lines through a pipe drained by a reader thread.
class LogCapture {
 public:
  LogCapture() {
    // O_CLOEXEC keeps the pipe ends out of any child process started during the test.
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<std::size_t>(n));
    });
    talvo::log::setDescriptor(fds_[1]);
  }
  // Restores standard error and returns everything written.
  std::string finish() {
    talvo::log::setDescriptor(-1);
    ::close(fds_[1]);
    // join returns only after read sees end of file, which needs the write end closed and the
    // logger already moved off that descriptor.
    reader_.join();
    ::close(fds_[0]);
    return text_;
  }

 private:
  int fds_[2];
  std::thread reader_;
  std::string text_;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // When no newline remains, end is npos and npos - start still reaches the end of the text, so
    // a last unterminated line is kept; a trailing newline adds no empty line.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// "YYYY/MM/DD HH:MM:SS " followed by the message.
bool stampedLine(const std::string& line, const std::string& message) {
  // Each 'd' marks a digit position; the prefix is 20 characters long, which is why the
  // concurrency test skips 20.
  const std::string shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() != shape.size() + message.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == 'd' ? !digit : line[i] != shape[i]) return false;
  }
  return line.compare(shape.size(), std::string::npos, message) == 0;
}

TEST(Log, LineFormat) {
  LogCapture capture;
  talvo::log::line("dispatcher: started");
  // A format that already ends in a newline still yields exactly one line.
  talvo::log::printf("dispatcher: slot {} busy\n", 3);
  // An empty message still produces a stamped line.
  talvo::log::line("");
  const auto lines = splitLines(capture.finish());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(stampedLine(lines[0], "dispatcher: started")) << lines[0];
  EXPECT_TRUE(stampedLine(lines[1], "dispatcher: slot 3 busy")) << lines[1];
  EXPECT_TRUE(stampedLine(lines[2], "")) << lines[2];
}

TEST(Log, ConcurrentLinesNeverInterleave) {
  // Lines longer than a pipe's atomic write size: only the logger's own serialisation keeps
  // them whole.
  constexpr int kThreads = 4;
  constexpr int kLines = 50;
  LogCapture capture;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      const std::string body(10000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) talvo::log::line(body);
    });
  }
  for (auto& w : writers) w.join();
  const auto lines = splitLines(capture.finish());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    // Each line is the 20-character stamp plus the 10000-byte body, all one letter.
    ASSERT_EQ(line.size(), 20u + 10000u);
    const std::string body = line.substr(20);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "interleaved line";
  }
}

}  // namespace
