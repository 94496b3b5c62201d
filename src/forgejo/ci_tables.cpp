/*
 * Formats the plain-text tables of the CI commands. printRuns and printTaskList each write a
 * header, a dashed rule and one row per item. Columns are aligned with padRight, which counts
 * UTF-8 runes, and long cells are trimmed with shorten, which counts bytes.
 */
#include "forgejo/ci_tables.hpp"

#include "common/utf8.hpp"

#include <fmt/format.h>

namespace talvo::forgejo {

std::string duration(const workflowRun& run) {
  if (run.Created.zero || run.Updated.zero || run.Created == run.Updated) return "-";
  // Created 10:00:00 and updated 11:02:03 give 3723 s: h=1, m=2, s=3, printed as "1h02m03s".
  const std::int64_t seconds = roundedSecondsBetween(run.Created, run.Updated);
  if (seconds < 0) return "-";
  const std::int64_t h = seconds / 3600;
  const std::int64_t m = (seconds / 60) % 60;
  const std::int64_t s = seconds % 60;
  if (h > 0) return fmt::format("{}h{:02d}m{:02d}s", h, m, s);
  if (m > 0) return fmt::format("{}m{:02d}s", m, s);
  return fmt::format("{}s", s);
}

std::string padRight(const std::string& text, std::size_t width) {
  const std::size_t length = utf8::runeCount(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

std::string shorten(const std::string& text, std::size_t limit, std::size_t keep) {
  return text.size() > limit ? text.substr(0, keep) + "\u2026" : text;
}

void printRuns(std::ostream& out, const std::vector<workflowRun>& runs) {
  out << padRight("INDEX", 6) << ' ' << padRight("STATUS", 12) << ' ' << padRight("DURATION", 9) << ' '
      << padRight("REF", 14) << ' ' << padRight("EVENT", 10) << ' ' << "TITLE\n";
  out << std::string(100, '-') << '\n';
  for (const auto& run : runs) {
    // REF keeps 13 bytes plus the one-rune ellipsis, so a shortened ASCII ref fills its 14 columns
    // exactly; TITLE, the last column, is cut but not padded.
    out << padRight(std::to_string(run.IndexInRepo), 6) << ' ' << padRight(run.Status, 12) << ' '
        << padRight(duration(run), 9) << ' ' << padRight(shorten(run.PrettyRef, 14, 13), 14) << ' '
        << padRight(run.Event, 10) << ' ' << shorten(run.Title, 40, 39) << '\n';
  }
}

void printTaskList(std::ostream& out, const std::vector<ciTask>& tasks) {
  out << padRight("TASK_ID", 8) << ' ' << padRight("STATUS", 12) << ' ' << "NAME\n";
  out << std::string(60, '-') << '\n';
  for (const auto& task : tasks) {
    out << padRight(std::to_string(task.ID), 8) << ' ' << padRight(task.Status, 12) << ' ' << task.Name << '\n';
  }
}

}  // namespace talvo::forgejo
