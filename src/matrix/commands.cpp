/*
 * Registers matrix-send and matrix-read at the top level. Each command owns a shared options
 * object that its flags write into. Its run function passes that object, with the single room
 * argument, to runSend or runRead. Both long help texts end in the same token resolution text, and
 * the examples insert the configured Matrix server name into a sample room id.
 */
#include "matrix/commands.hpp"

#include "common/settings.hpp"
#include "matrix/message_commands.hpp"

#include <fmt/format.h>

#include <memory>

namespace talvo::matrix {
namespace {

constexpr const char* kTokenOrder =
    "Token resolution order:\n"
    "  1. MATRIX_TOKEN environment variable\n"
    "  2. The current slot's entry in the credentials file (~/.config/talvo/credentials.json)\n"
    "  3. MATRIX_BOT_TOKEN environment variable (legacy)";

}  // namespace

void registerMatrixMessagingCommands(cli::Command& root) {
  auto send = std::make_shared<SendOptions>();
  cli::Command& sendCommand = root.add("matrix-send <room-id>", "Send a message to a Matrix room");
  sendCommand.setLong(fmt::format(
      "Send a text message to a Matrix room via the Client-Server API.\n"
      "\n"
      "The room is given as an internal room ID (!roomid:server) or as an alias (#alias:server).\n"
      "\n"
      "{}",
      kTokenOrder));
  sendCommand.setExample(fmt::format(
      "  talvo matrix-send '!abc123:{0}' --body \"Build finished\"\n"
      "  cat notes.md | talvo matrix-send '!abc123:{0}' --stdin",
      settings::kMatrixServerName));
  // exact(1) means the run can use args.at(0) without checking further.
  sendCommand.setArgs(cli::Args::exact(1));
  sendCommand.flags().stringVar(&send->homeserver, "homeserver", settings::kMatrixHomeserverURL,
                                "Matrix homeserver base URL");
  sendCommand.flags().stringVar(&send->body, "body", "", "message body text");
  sendCommand.flags().boolVar(&send->fromStdin, "stdin", false, "read message body from stdin");
  sendCommand.setRun([send](cli::Command&, const std::vector<std::string>& args, cli::Io& io) -> Result<void> {
    // The options are passed directly rather than copied, because the room id travels as its own
    // argument.
    return runSend(*send, args.at(0), io);
  });

  auto read = std::make_shared<ReadOptions>();
  cli::Command& readCommand = root.add("matrix-read <room-id>", "Read recent messages from a Matrix room");
  readCommand.setLong(fmt::format(
      "Fetch and print recent messages from a Matrix room in chronological order.\n"
      "\n"
      "{}",
      kTokenOrder));
  readCommand.setExample(fmt::format("  talvo matrix-read '!abc123:{}' --limit 100", settings::kMatrixServerName));
  readCommand.setArgs(cli::Args::exact(1));
  readCommand.flags().stringVar(&read->homeserver, "homeserver", settings::kMatrixHomeserverURL,
                                "Matrix homeserver base URL");
  // The default of 50 is passed on unchecked into the request's limit parameter.
  readCommand.flags().intVar(&read->limit, "limit", 50, "number of messages to fetch");
  readCommand.setRun([read](cli::Command&, const std::vector<std::string>& args, cli::Io& io) -> Result<void> {
    return runRead(*read, args.at(0), io);
  });
}

}  // namespace talvo::matrix
