#pragma once
// The tables of `ci logs`: runs with their durations, and the tasks of one run.

#include "forgejo/client.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace talvo::forgejo {

// "1h02m03s", "4m05s", "6s"; "-" when a time is missing, the two are equal or the run ends
// before it starts.
std::string duration(const workflowRun& run);

void printRuns(std::ostream& out, const std::vector<workflowRun>& runs);
void printTaskList(std::ostream& out, const std::vector<ciTask>& tasks);

// Left-aligned in a column `width` characters wide (never cut).
std::string padRight(const std::string& text, std::size_t width);
// The first `keep` bytes and "…" when the text is longer than `limit` bytes.
std::string shorten(const std::string& text, std::size_t limit, std::size_t keep);

}  // namespace talvo::forgejo
