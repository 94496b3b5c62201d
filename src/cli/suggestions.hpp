#pragma once
// "Did you mean this?" for a mistyped command name.

#include "cli/command.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace talvo::cli {

// Edit distance between a and b, ignoring ASCII case.
std::size_t levenshteinIgnoringCase(std::string_view a, std::string_view b);

// Names of the available sub-commands of `parent` within two edits of `typed`, or starting
// with it (case-insensitively), in help order.
std::vector<std::string> suggestionsFor(const Command& parent, std::string_view typed);

// "\n\nDid you mean this?\n\t<name>\n..." or "" when there is nothing to suggest.
std::string suggestionText(const Command& parent, std::string_view typed);

}  // namespace talvo::cli
