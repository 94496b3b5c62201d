/*
 * Prints the repositories Sourcebot has indexed as two aligned columns. runRepos resolves the
 * token and fetches the list, stopping at the first error, then hands the list to writeRepoList.
 */
#include "codesearch/repos_command.hpp"

#include "common/utf8.hpp"

namespace talvo::codesearch {

namespace {

// Pads to `width` characters (not bytes), as the column layout counts them.
std::string padRight(const std::string& text, std::size_t width) {
  const std::size_t length = utf8::runeCount(text);
  // Example: a 48-character name gets 2 blanks; a 60-character name is not cut, so its URL column
  // shifts right.
  return length >= width ? text : text + std::string(width - length, ' ');
}

}  // namespace

void writeRepoList(std::ostream& out, const std::vector<sourcebotRepo>& repos) {
  if (repos.empty()) {
    out << "No repositories indexed.\n";
    return;
  }
  for (const auto& repo : repos) out << padRight(repo.repoName, 50) << "  " << repo.webUrl << "\n";
}

Result<void> runRepos(const ReposOptions& options, cli::Io& io) {
  auto token = resolveSourcebotToken();
  if (!token) return fail(token.error());
  auto repos = sourcebotListRepos(options.host, *token);
  if (!repos) return fail(repos.error());
  writeRepoList(io.out, *repos);
  return {};
}

}  // namespace talvo::codesearch
