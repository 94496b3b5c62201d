/*
 * Builds the codesearch group with its repos and search sub-commands. The host value and the
 * search options live in storage held by shared_ptr. The flags write into that storage, and the
 * run closures capture it, so each run reads the values that were parsed for that invocation. Both
 * closures pass their options to the run functions of the two sub-command files.
 */
#include "codesearch/commands.hpp"

#include "codesearch/repos_command.hpp"
#include "codesearch/search_command.hpp"
#include "common/settings.hpp"

#include <fmt/format.h>

#include <memory>

namespace talvo::codesearch {

void registerCodesearchCommands(cli::Command& root) {
  cli::Command& group = root.add("codesearch", "Search code via Sourcebot");
  // --host belongs to the group and is inherited by both sub-commands.
  auto host = std::make_shared<std::string>();
  // host.get() gives the flag a raw pointer; the closures capture the shared_ptr, which keeps that
  // string alive while any closure exists.
  group.persistentFlags().stringVar(host.get(), "host", settings::kSourcebotHost, "Sourcebot hostname");

  cli::Command& repos = group.add("repos", "List repositories indexed by Sourcebot");
  // repos takes no positional arguments; search below takes exactly one, the query.
  repos.setArgs(cli::Args::none());
  repos.setRun([host](cli::Command&, const std::vector<std::string>&, cli::Io& io) -> Result<void> {
    return runRepos(ReposOptions{*host}, io);
  });

  auto search = std::make_shared<SearchOptions>();
  cli::Command& searchCommand = group.add("search <query>", "Search code across indexed repositories");
  searchCommand.setLong(
      "Search code across all repositories indexed by Sourcebot (Zoekt).\n"
      "\n"
      "The API token is read from SOURCEBOT_TOKEN or ~/.config/talvo/sourcebot-token.");
  searchCommand.setExample(fmt::format(
      "  talvo codesearch search \"dispatchIssue\"\n"
      "  talvo codesearch search \"func resolveToken\" --repo {}/corvane/talvo\n"
      "  talvo codesearch search \"TODO\" --matches 20",
      settings::kForgejoHost));
  searchCommand.setArgs(cli::Args::exact(1));
  searchCommand.flags().stringArrayVar(&search->repos, "repo", "restrict search to this repo (may be repeated)");
  searchCommand.flags().intVar(&search->matches, "matches", 5, "max matching chunks per file");
  searchCommand.setRun([host, search](cli::Command&, const std::vector<std::string>& args, cli::Io& io) -> Result<void> {
    // Copies the flag-filled options on each run and adds the group's host, so runSearch receives
    // one complete set.
    SearchOptions options = *search;
    options.host = *host;
    return runSearch(options, args.at(0), io);
  });
}

}  // namespace talvo::codesearch
