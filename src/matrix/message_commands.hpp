#pragma once
// Run functions of `matrix-send` and `matrix-read`.

#include "cli/command.hpp"
#include "common/error.hpp"

#include <cstdint>
#include <string>

namespace talvo::matrix {

struct SendOptions {
  std::string homeserver;
  std::string body;
  bool fromStdin = false;
};

struct ReadOptions {
  std::string homeserver;
  std::int64_t limit = 50;
};

// The text checks come before the token lookup, so a missing token is only reported for an
// otherwise valid invocation.
Result<void> runSend(const SendOptions& options, const std::string& roomID, cli::Io& io);
Result<void> runRead(const ReadOptions& options, const std::string& roomID, cli::Io& io);

}  // namespace talvo::matrix
