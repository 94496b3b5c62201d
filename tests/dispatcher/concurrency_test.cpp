// Many requests, frees and drains at once over few slots: no slot is ever handed two
// assignments at once, and every request is dispatched exactly once.

#include "common/files.hpp"
#include "fixture.hpp"

#include <atomic>
#include <map>

namespace talvo::testing {
namespace {

class Concurrency : public DispatcherFixture {};

TEST_F(Concurrency, NoSlotGetsTwoAssignmentsAndNoRequestIsLostOrDoubled) {
  constexpr int kSenders = 6;
  constexpr int kPerSender = 10;
  constexpr int kRequests = kSenders * kPerSender;
  TempDir dir;
  build({{"slot-1"}, {"slot-2"}, {"slot-3"}}, dir.file("state.json"));
  serve();

  auto freeSlot = [&](std::size_t k) {
    slots[k]->markFree();  // the agent finishes before it reports done
    EXPECT_EQ(post("/slot/free", fmt::format(R"({{"slot":"slot-{}"}})", k + 1)).status, 200);
  };

  std::atomic<int> sendersLeft{kSenders};
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < kPerSender; ++i) EXPECT_EQ(comment(s * kPerSender + i + 1, "/claude work").status, 200);
      --sendersLeft;
    });
  }
  threads.emplace_back([&] {
    while (sendersLeft > 0) {
      for (std::size_t k = 0; k < slots.size(); ++k) {
        if (slots[k]->busyWith()) freeSlot(k);
      }
      d->startDrain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  threads.emplace_back([&] {
    while (sendersLeft > 0) {
      EXPECT_EQ(get("/slots").status, 200);
      EXPECT_EQ(get("/queue").status, 200);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  for (auto& t : threads) t.join();

  // Work the queue off: finish every slot's assignment until nothing is left.
  for (int round = 0; round < 4 * kRequests && !d->queueSnapshot().empty(); ++round) {
    d->waitForBackground();
    auto states = d->slotsSnapshot();
    for (std::size_t k = 0; k < slots.size(); ++k) {
      if (slots[k]->busyWith() || states.at(fmt::format("slot-{}", k + 1)).Status == "busy") freeSlot(k);
    }
  }
  d->waitForBackground();
  EXPECT_TRUE(d->queueSnapshot().empty());

  std::map<std::int64_t, int> dispatched;
  for (const auto& slot : slots) {
    EXPECT_TRUE(slot->overlaps().empty()) << slot->overlaps().front();
    for (const auto& message : slot->messagesOf("dispatch")) ++dispatched[message["issue"].get<std::int64_t>()];
  }
  EXPECT_EQ(dispatched.size(), static_cast<std::size_t>(kRequests));
  for (const auto& [issue, count] : dispatched) EXPECT_EQ(count, 1) << "issue " << issue;
  EXPECT_TRUE(logs.contains("dispatcher: queue drain: assigned issue="));  // the queue was exercised
  EXPECT_TRUE(dispatcher::decodeState(files::readIfExists(dir.file("state.json"))->value()));
}

}  // namespace
}  // namespace talvo::testing
