#include "codesearch/search_command.hpp"

namespace talvo::codesearch {

std::int64_t chunkLineNumber(const sourcebotChunk& chunk) {
  return chunk.matchStartLines.empty() ? chunk.contentStartLine : chunk.matchStartLines.front();
}

void writeSearchResults(std::ostream& out, const sourcebotSearchResponse& response) {
  // The file list decides, not the stats: a server may report zero stats with files.
  if (response.files.empty()) {
    out << "No results.\n";
    return;
  }
  out << "# " << response.totalMatchCount << " match(es) across " << response.fileCount << " file(s)\n\n";
  for (const auto& file : response.files) {
    out << "## " << file.fileName << "  [" << file.repository << "]\n";
    if (!file.webUrl.empty()) out << "   " << file.webUrl << "\n";
    for (const auto& chunk : file.chunks) {
      std::string_view content = chunk.content;
      while (!content.empty() && content.back() == '\n') content.remove_suffix(1);
      // Later lines of a multi-line chunk are printed as they are, without indentation.
      out << "   L" << chunkLineNumber(chunk) << ": " << content << "\n";
    }
    out << "\n";
  }
}

Result<void> runSearch(const SearchOptions& options, const std::string& query, cli::Io& io) {
  auto token = resolveSourcebotToken();
  if (!token) return fail(token.error());
  auto response = sourcebotSearch(options.host, *token, query, options.repos, options.matches);
  if (!response) return fail(response.error());
  writeSearchResults(io.out, *response);
  return {};
}

}  // namespace talvo::codesearch
