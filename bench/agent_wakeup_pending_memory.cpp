// Memory the wakeup listener holds per pending entry: resident-set growth after 100,000
// /wakeup bodies of a typical dispatch-message size, stored through the /wakeup handler, and
// the time to render and drain them with /pending. Not a test.

#include "agent/wakeup_listener.hpp"
#include "agent/wakeup_output.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <unistd.h>

namespace {

long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void measure(const std::string& label, std::size_t bodySize) {
  constexpr int kEntries = 100000;
  // WAKEUP lines go nowhere: only what the listener keeps is measured.
  const int sink = ::open("/dev/null", O_WRONLY);
  auto listener = std::make_shared<talvo::agent::WakeupListener>(
      "talvo-slot-1", talvo::agent::EventFilter{}, std::make_shared<talvo::agent::WakeupOutput>(sink, true));

  std::vector<std::string> bodies;
  bodies.reserve(kEntries);
  for (int i = 0; i < kEntries; ++i) {
    std::string body = fmt::format(R"({{"event":"dispatch","repo":"corvane/talvo","issue":{},"comment":")", i);
    body.append(bodySize > body.size() + 2 ? bodySize - body.size() - 2 : 0, 'x');
    body += "\"}";
    bodies.push_back(std::move(body));
  }
  ::malloc_trim(0);
  const long before = residentKiB();
  const auto start = std::chrono::steady_clock::now();
  for (auto& body : bodies) {
    talvo::http::ServerRequest request;
    request.method = "POST";
    request.remoteAddr = "127.0.0.1";
    request.body = body;  // a copy, as a request owns its body
    talvo::http::ServerResponse response;
    listener->handleWakeup(request, response);
  }
  const auto stored = std::chrono::steady_clock::now();
  const long after = residentKiB();

  talvo::http::ServerRequest get;
  get.method = "GET";
  get.remoteAddr = "127.0.0.1";
  talvo::http::ServerResponse answer;
  listener->handlePending(get, answer);
  const auto drained = std::chrono::steady_clock::now();

  const double perEntry = static_cast<double>(after - before) * 1024.0 / kEntries;
  std::cout << fmt::format("{} ({}-byte bodies): RSS +{} KiB for {} entries = {:.0f} bytes/entry "
                           "({:.0f} bytes over the body); store {:.2f} us/entry; /pending of all: {:.1f} ms, {} bytes\n",
                           label, bodies.front().size(), after - before, kEntries, perEntry,
                           perEntry - static_cast<double>(bodies.front().size()),
                           std::chrono::duration<double, std::micro>(stored - start).count() / kEntries,
                           std::chrono::duration<double, std::milli>(drained - stored).count(), answer.body.size());
}

}  // namespace

int main() {
  measure("small event", 64);
  measure("dispatch message", 400);
  measure("large event", 4096);
  return 0;
}
