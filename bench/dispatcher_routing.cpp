// Dispatcher figures: routing latency from a "/claude" event POSTed to /wakeup until the
// chosen slot's listener receives its dispatch message (8 slots on loopback), and the time
// of one state save with 10, 1,000 and 10,000 queued items.

#include "common/files.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "dispatcher/dispatcher.hpp"
#include "support/fake_forge_comments.hpp"
#include "support/fake_slot.hpp"
#include "support/run_talvo.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace talvo;
using Clock = std::chrono::steady_clock;

namespace {

// Number of fake slots, and the timed requests per scenario.
constexpr int kSlots = 8;
constexpr int kRequests = 1000;

// Takes the samples by value so sorting leaves the caller's vector alone; percentiles use index
// q·(n−1), truncated, so 1000 samples give median index 499 and p99 index 989.
void report(const char* what, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  std::printf("%-46s n=%zu median=%.0f us p99=%.0f us max=%.0f us\n", what, micros.size(), at(0.5), at(0.99),
              micros.back());
}

// Builds the issue_comment event as JSON, with the given issue number and comment text.
std::string event(std::int64_t issue, const std::string& text) {
  json::Value e = json::Value::object();
  e["event"] = "issue_comment";
  e["repo"] = "corvane/talvo";
  e["issue"] = issue;
  e["title"] = "Benchmark issue";
  e["user"] = "alice";
  e["comment"] = text;
  return json::dump(e);
}

void routingLatency(const std::string& stateFile) {
  testing::FakeForgeComments forge;
  std::vector<std::unique_ptr<testing::FakeSlot>> slots;
  std::vector<dispatcher::SlotConfig> configs;
  for (int k = 1; k <= kSlots; ++k) {
    slots.push_back(std::make_unique<testing::FakeSlot>(fmt::format("slot-{}", k)));
    // Each slot config pairs the name slot-k with the URL of its fake slot.
    configs.push_back({fmt::format("slot-{}", k), slots.back()->url(), ""});
  }
  auto commenter = std::make_shared<dispatcher::HTTPCommenter>(
      forge.url(), "t", std::make_shared<const http::Client>(dispatcher::kCommentTimeout));
  auto d = dispatcher::NewDispatcher("corvane/talvo", "http://127.0.0.1:1", "http://127.0.0.1:1", "", configs,
                                     commenter, stateFile);
  http::Server server;
  d->Router(server);
  // Binding to port 0 lets the system pick the port; the result is dereferenced without a check.
  const int port = *server.bind("127.0.0.1", 0);
  std::thread serving([&] { (void)server.serve(); });
  const http::Client client(std::chrono::seconds(30));
  // Sends a JSON POST to the dispatcher and ignores the answer.
  auto post = [&](const std::string& path, const std::string& body) {
    http::Request r;
    r.method = "POST";
    r.url = fmt::format("http://127.0.0.1:{}{}", port, path);
    r.body = body;
    r.headers = {{"Content-Type", "application/json"}};
    (void)client.send(r);
  };
  // Time from sending the event until the slot has the dispatch message.
  auto measure = [&](std::int64_t issue, const std::string& text, testing::FakeSlot& target) {
    const auto start = Clock::now();
    post("/wakeup", event(issue, text));
    // Takes the target slot's newest message as the one this event produced, and times from just
    // before the send.
    const auto arrived = target.messages().back().arrived;
    return std::chrono::duration<double, std::micro>(arrived - start).count();
  };

  // New requests: seven slots busy, so the walk probes and posts to the one free slot (the
  // last in order); it is freed again between requests.
  for (int k = 0; k < kSlots - 1; ++k) post("/wakeup", event(100000 + k, "/claude hold"));
  std::vector<double> fresh;
  for (int i = 0; i < kRequests; ++i) {
    // Issues 1 to 1000 are kept apart from the holders, which start at 100000, so each one is a
    // new request rather than a follow-up.
    fresh.push_back(measure(i + 1, "/claude fix the flaky test", *slots.back()));
    // The slot is marked free in the fake and announced through /slot/free. waitForBackground then
    // lets the dispatcher finish before the next request, so each request again finds the last
    // slot free.
    slots.back()->markFree();
    post("/slot/free", fmt::format(R"({{"slot":"slot-{}"}})", kSlots));
    d->waitForBackground();
  }
  report("new request -> free slot (probe + POST)", fresh);

  // Follow-ups to a busy slot: no probe, one POST.
  std::vector<double> followUps;
  // Issue 100000 was the first held request and is measured against slots.front(), so every one of
  // these counts as a follow-up for a slot that is already busy.
  for (int i = 0; i < kRequests; ++i) followUps.push_back(measure(100000, "/claude and this too", *slots.front()));
  report("follow-up -> busy slot (POST only)", followUps);

  // Closing the server ends serve(), so the serving thread can be joined.
  server.close();
  serving.join();
}

void saveTime(const std::string& dir) {
  for (int items : {10, 1000, 10000}) {
    // Builds a state holding `items` queued events, then writes it to disk so that load() starts
    // from that queue.
    dispatcher::dispatcherState state;
    for (int i = 0; i < items; ++i) {
      dispatcher::wakeupEvent e;
      e.Event = "issue_comment";
      e.Repo = "corvane/talvo";
      e.Issue = i + 1;
      e.Title = "A reasonably long issue title for the benchmark";
      e.User = "alice";
      e.Comment = "/claude please look at the failing integration test and fix the race in the drain";
      state.Queue.push_back({e, "please look at the failing integration test and fix the race in the drain"});
    }
    const std::string path = fmt::format("{}/state-{}.json", dir, items);
    (void)files::writeAtomic(path, dispatcher::encodeState(state));
    std::vector<dispatcher::SlotConfig> configs;
    for (int k = 1; k <= kSlots; ++k) configs.push_back({fmt::format("slot-{}", k), "http://127.0.0.1:1", ""});
    // This dispatcher gets no commenter and empty URLs, because only save() is timed.
    auto d = dispatcher::NewDispatcher("corvane/talvo", "", "", "", configs, nullptr, path);
    d->load();
    // Fewer runs for the largest queue keep the benchmark short.
    const int runs = items >= 10000 ? 20 : 100;
    std::vector<double> micros;
    for (int r = 0; r < runs; ++r) {
      const auto start = Clock::now();
      d->save();
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    auto size = files::readIfExists(path);
    // The size is read after the last save, reported in whole KiB, with both layers of the result
    // dereferenced.
    report(fmt::format("save, {} queued items ({} KiB)", items, (*size)->size() / 1024).c_str(), micros);
  }
}

}  // namespace

int main() {
  http::globalInit();
  testing::TempDir dir;
  // Keep the dispatcher's log lines out of the figures.
  const int null = ::open("/dev/null", O_WRONLY);
  // While the figures are taken, the log goes to /dev/null; -1 is set again before that descriptor
  // is closed.
  log::setDescriptor(null);
  routingLatency(dir.file("state.json"));
  saveTime(dir.path());
  log::setDescriptor(-1);
  ::close(null);
  return 0;
}
