/*
 * Tests the run duration text by decoding one-run lists through `decodeRuns` and formatting each
 * result with `duration`.
 */
#include "forgejo/ci_tables.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

namespace talvo::forgejo {
namespace {

// On a parse or decode failure it records a test failure and returns a default run, so the case
// loop goes on.
workflowRun decoded(const std::string& runJson) {
  auto value = json::parse(R"({"workflow_runs": [)" + runJson + "]}");
  EXPECT_TRUE(value) << runJson;
  auto runs = decodeRuns(*value);
  EXPECT_TRUE(runs) << (runs ? "" : runs.error().message());
  return runs && runs->size() == 1 ? runs->front() : workflowRun{};
}

TEST(Duration, RoundsToWholeSecondsAndPicksTheLargestUnit) {
  struct Case {
    std::string created;
    std::string updated;
    std::string expected;
  };
  // `-` for a missing or year-1 time, for an exactly zero span, and for a span that rounds below
  // zero. Halves round up: 0.5 s gives `1s`, and −0.5 s gives `-`. Hours are not rolled into days:
  // 11:02:03.7+01:00 on the 3rd is 48h 2m 3.7s after 10:00Z on the 1st, which gives `48h02m04s`.
  const std::vector<Case> cases = {
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z", "-"},
      {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z", "-"},  // the same instant
      {"2024-05-01T10:00:00Z", "", "-"},
      {"", "2024-05-01T10:00:00Z", "-"},
      {"0001-01-01T00:00:00Z", "2024-05-01T10:00:00Z", "-"},
      {"2024-05-01T10:00:05Z", "2024-05-01T10:00:00Z", "-"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.4Z", "0s"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.5Z", "1s"},
      {"2024-05-01T10:00:00Z", "2024-05-01T09:59:59.6Z", "0s"},  // -0.4 s rounds to zero, not below it
      {"2024-05-01T10:00:00Z", "2024-05-01T09:59:59.5Z", "-"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:59.5Z", "1m00s"},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:01:01Z", "1m01s"},
      {"2024-05-01T10:00:00Z", "2024-05-01T11:00:00Z", "1h00m00s"},
      {"2024-05-01T10:00:00Z", "2024-05-03T11:02:03.7+01:00", "48h02m04s"},
  };
  for (const auto& c : cases) {
    // An empty field is left out, and the comma appears only when both fields are present.
    std::string run = "{";
    if (!c.created.empty()) run += "\"created\": \"" + c.created + "\"";
    if (!c.updated.empty()) run += std::string(c.created.empty() ? "" : ", ") + "\"updated\": \"" + c.updated + "\"";
    run += "}";
    EXPECT_EQ(duration(decoded(run)), c.expected) << run;
  }
}

}  // namespace
}  // namespace talvo::forgejo
