#pragma once
// `comment`: posts a comment on an issue or pull request and prints the new comment's id.

#include "cli/command.hpp"
#include "common/error.hpp"

#include <string>
#include <vector>

namespace talvo::forgejo {

struct CommentOptions {
  std::string host;
  std::string repo;
  std::string body;
  bool readStdin = false;
  std::vector<std::string> args;  // [repo] <issue>
};

Result<void> runComment(const CommentOptions& options, cli::Io& io);

void registerComment(cli::Command& root);

}  // namespace talvo::forgejo
