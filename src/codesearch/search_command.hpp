#pragma once
// `codesearch search <query>`: searches code and prints the matches as Markdown-like text.

#include "cli/command.hpp"
#include "codesearch/sourcebot.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace talvo::codesearch {

struct SearchOptions {
  std::string host;
  std::vector<std::string> repos;
  std::int64_t matches = 5;
};

Result<void> runSearch(const SearchOptions& options, const std::string& query, cli::Io& io);

void writeSearchResults(std::ostream& out, const sourcebotSearchResponse& response);

// The line a chunk is shown at: its first match's line, else the chunk's first line.
std::int64_t chunkLineNumber(const sourcebotChunk& chunk);

}  // namespace talvo::codesearch
