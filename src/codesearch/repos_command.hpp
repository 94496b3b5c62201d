#pragma once
// `codesearch repos`: lists the repositories Sourcebot has indexed.

#include "cli/command.hpp"
#include "codesearch/sourcebot.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace talvo::codesearch {

struct ReposOptions {
  std::string host;
};

Result<void> runRepos(const ReposOptions& options, cli::Io& io);

// One line per repository: the name padded to 50 characters, two blanks, the web URL.
void writeRepoList(std::ostream& out, const std::vector<sourcebotRepo>& repos);

}  // namespace talvo::codesearch
