/*
 * Finds sub-command names close to a mistyped word and formats them as a hint. suggestionsFor
 * walks the parent's children in name order. It keeps the available ones that are within two
 * case-insensitive edits of the typed word or start with it. suggestionText wraps that list in the
 * Did-you-mean block, or returns empty text.
 */
#include "cli/suggestions.hpp"

#include "cli/tree.hpp"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace talvo::cli {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values;
  // each byte is converted on its own.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::size_t levenshteinIgnoringCase(std::string_view first, std::string_view second) {
  const std::string a = lowered(first);
  const std::string b = lowered(second);
  std::vector<std::size_t> previous(b.size() + 1);
  // Row for an empty prefix of a: reaching the first j characters of b takes j insertions.
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  std::vector<std::size_t> current(b.size() + 1);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      // Deletion, insertion or substitution, whichever is cheapest, for the first i characters of
      // a against the first j of b.
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    // Only two rows are kept; after the swap, previous holds row i, so the result is read from
    // previous, and an empty a yields b's length. Example: "sttaus" against "status" gives 2.
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::vector<std::string> suggestionsFor(const Command& parent, std::string_view typed) {
  constexpr std::size_t kMaxDistance = 2;
  const std::string typedLower = lowered(typed);
  std::vector<std::string> names;
  for (const Command* child : sortedChildren(parent)) {
    if (!isAvailable(*child)) continue;
    const std::string name = child->name();
    const bool close = levenshteinIgnoringCase(typed, name) <= kMaxDistance;
    // rfind at position 0 tests only for a prefix; e.g. typing "re" suggests "repos" although it
    // is three edits away.
    const bool prefix = lowered(name).rfind(typedLower, 0) == 0;
    if (close || prefix) names.push_back(name);
  }
  return names;
}

std::string suggestionText(const Command& parent, std::string_view typed) {
  const auto names = suggestionsFor(parent, typed);
  if (names.empty()) return "";
  std::string text = "\n\nDid you mean this?\n";
  for (const auto& name : names) text += "\t" + name + "\n";
  return text;
}

}  // namespace talvo::cli
