// How soon a watcher sees a notification: the time from sending POST /wakeup until its
// WAKEUP line can be read from the log, with the listener run in-process on 127.0.0.1.
// Prints median and p99 over a fixed number of requests. Not a test.

#include "agent/wakeup_command.hpp"
#include "common/http_client.hpp"
#include "support/fake_relay.hpp"
#include "support/run_talvo.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Gets a free loopback port by binding a socket to port 0, reading back the port the kernel
// picked, and closing the socket so the listener can bind that port itself.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

int main() {
  constexpr int kWarmup = 200;
  constexpr int kRequests = 2000;
  talvo::http::globalInit();
  talvo::testing::TempDir dir;
  ::setenv("TALVO_CREDENTIALS_PATH", dir.file("none.json").c_str(), 1);
  talvo::testing::FakeRelay relay;
  relay.start();

  const int port = freePort();
  talvo::agent::WakeupOptions options;
  options.relay.relay = relay.url();
  options.relay.repo = "corvane/talvo";
  options.relay.all = true;
  options.relay.url = fmt::format("http://127.0.0.1:{}/wakeup", port);
  options.port = port;
  options.slot = "talvo-slot-1";
  options.logFile = dir.file("wakeup.log");
  // Marking port, slot and log file as given makes runWakeup use these values rather than working
  // them out from the worktree path.
  options.portGiven = options.slotGiven = options.logFileGiven = true;
  options.dispatcherURL = "";
  // With signal handling off, the run is ended through options.stop once the measurements are
  // done.
  options.handleSignals = false;

  std::istringstream in;
  std::ostringstream out, err;
  talvo::cli::Io io{in, out, err};
  // The listener runs on its own thread for the whole benchmark; its result is discarded.
  std::thread listener([&] { (void)talvo::agent::runWakeup(options, io); });

  const std::string base = fmt::format("http://127.0.0.1:{}", port);
  talvo::http::Client client(std::chrono::seconds(5));
  // Polls /healthz every 5 ms until it answers 200, so listener startup is kept out of the timed
  // requests.
  for (;;) {
    talvo::http::Request probe;
    probe.url = base + "/healthz";
    if (auto answer = client.send(probe); answer && answer->status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // The watcher: reads the log as it grows and notes when each line became readable.
  std::vector<Clock::time_point> seen(kWarmup + kRequests);
  // Count of complete log lines read so far; the sending loop waits on it before each next
  // request.
  std::atomic<int> linesSeen{0};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    const int fd = ::open(options.logFile.c_str(), O_RDONLY);
    std::string pending;
    char buffer[65536];
    while (!done.load(std::memory_order_relaxed)) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        sched_yield();  // poll as fast as a tail could, without starving the server
        continue;
      }
      // One timestamp covers the whole chunk, so every line completed by this read gets the same
      // time.
      const auto now = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t newline;
      while ((newline = pending.find('\n')) != std::string::npos) {
        // fetch_add numbers lines in the order they complete; lines past the end of seen are
        // counted but not timed.
        const int index = linesSeen.fetch_add(1);
        if (index < static_cast<int>(seen.size())) seen[static_cast<std::size_t>(index)] = now;
        pending.erase(0, newline + 1);
      }
    }
    ::close(fd);
  });

  std::vector<Clock::time_point> sent(kWarmup + kRequests);
  // Requests go out one at a time, and each waits until the watcher has counted line i, so seen[i]
  // pairs with sent[i] only as long as each request adds exactly one line to the log.
  for (int i = 0; i < kWarmup + kRequests; ++i) {
    talvo::http::Request post;
    post.method = "POST";
    post.url = base + "/wakeup";
    post.headers.emplace_back("Content-Type", "application/json");
    post.body = fmt::format(
        R"({{"event":"dispatch","repo":"corvane/talvo","issue":{},"comment":"/claude please look at this","user":"alice","intent":"please look at this"}})",
        i);
    // Taken just before the send, so the figure covers the HTTP round trip, the log write and the
    // watcher's next read.
    sent[static_cast<std::size_t>(i)] = Clock::now();
    if (auto answer = client.send(post); !answer || answer->status != 200) {
      std::cerr << "POST /wakeup failed\n";
      std::exit(1);
    }
    while (linesSeen.load() <= i) sched_yield();
  }
  // Set only after every line has been seen, so the watcher never stops early.
  done = true;
  watcher.join();

  std::vector<double> micros;
  // The first kWarmup samples are left out of the figures.
  for (int i = kWarmup; i < kWarmup + kRequests; ++i) {
    micros.push_back(std::chrono::duration<double, std::micro>(seen[static_cast<std::size_t>(i)] -
                                                               sent[static_cast<std::size_t>(i)])
                         .count());
  }
  std::sort(micros.begin(), micros.end());
  // Picks index q·(n−1), truncated: with 2000 samples, at(0.5) is index 999 and at(0.99) is index
  // 1979.
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  std::cout << fmt::format("POST /wakeup -> WAKEUP line readable, {} requests (one at a time, kept-alive client)\n",
                           kRequests)
            << fmt::format("  median {:.1f} us   p99 {:.1f} us   min {:.1f} us   max {:.1f} us\n", at(0.5), at(0.99),
                           micros.front(), micros.back());

  // Asks runWakeup to return, so the listener thread can be joined.
  options.stop->request();
  listener.join();
  ::unsetenv("TALVO_CREDENTIALS_PATH");
  return 0;
}
