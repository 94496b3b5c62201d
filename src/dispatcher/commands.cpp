/*
 * Builds the `dispatcher` command group with its `run` and `broadcast` subcommands. Each
 * registration keeps its options in a shared_ptr, gives the flags the addresses of that object's
 * fields, and captures the same pointer in the run callback. The values parsed into those fields
 * are therefore what runDispatcher or runBroadcast receive when the command runs.
 */
#include "dispatcher/commands.hpp"

#include "common/settings.hpp"
#include "dispatcher/broadcast_command.hpp"
#include "dispatcher/run_command.hpp"

#include <memory>

namespace talvo::dispatcher {
namespace {

void registerRun(cli::Command& group) {
  // The shared_ptr keeps the options alive after this function returns: the run lambda owns it,
  // while the flags only hold addresses inside it.
  auto options = std::make_shared<RunOptions>();
  cli::Command& run = group.add("run", "Start the dispatcher: register with the relay and route events to slots");
  run.setLong(
      "Start the dispatcher: register a wildcard listener with the webhook relay for the given\n"
      "repository and route incoming events to the configured Claude agent slots.\n"
      "\n"
      "On a Forgejo comment containing \"/claude <intent>\" the dispatcher finds a free slot whose\n"
      "wakeup listener is reachable, POSTs a dispatch message to that slot's /wakeup endpoint, and\n"
      "posts an acknowledgement comment on the issue or pull request. On \"/claude stop\" it signals\n"
      "the working slot and marks it free.\n"
      "\n"
      "Slots are given as --slot pairs: a name, \"=\", and the slot's loopback wakeup listener URL\n"
      "with the slot's port.");
  run.setExample(
      "  talvo dispatcher run --repo corvane/talvo \\\n"
      "    --slot slot-1=http://127.0.0.1:19999 \\\n"
      "    --slot slot-2=http://127.0.0.1:20000 \\\n"
      "    --forgejo-token \"$TOKEN\"");
  auto& flags = run.flags();
  flags.stringVar(&options->repo, "repo", "corvane/talvo", "Forgejo repo in owner/name form");
  flags.stringVar(&options->relay, "relay", settings::kRelayURL, "Relay base URL");
  // --port and --broadcast's --dispatcher-port share kDefaultPort, so a broadcast without flags
  // reaches a dispatcher started without --port.
  flags.intVar(&options->port, "port", kDefaultPort, "Local port for the dispatcher HTTP server");
  // Both repeatable flags collect one raw string per occurrence, still in name=value form; nothing
  // is split or checked here.
  flags.stringArrayVar(&options->slots, "slot", "Slot in name=URL form (repeatable)");
  flags.stringArrayVar(&options->slotTokens, "slot-token",
                       "Per-slot Forgejo token in name=token form (repeatable); overrides --forgejo-token for that "
                       "slot's ack comments");
  flags.stringVar(&options->forgejoURL, "forgejo-url", settings::kForgejoURL, "Forgejo base URL");
  flags.stringVar(&options->forgejoToken, "forgejo-token", "", "Forgejo API token (or set FORGEJO_TOKEN)");
  flags.stringVar(&options->matrixBotToken, "matrix-bot-token", "",
                  "Matrix bot access token forwarded to agents in Matrix dispatch messages (or set MATRIX_BOT_TOKEN)");
  flags.stringVar(&options->matrixSyncToken, "matrix-sync-token", "",
                  "Matrix access token for the dispatcher's embedded sync loop (or set MATRIX_SYNC_TOKEN); enables "
                  "retiring the external matrix-bot");
  flags.stringVar(&options->matrixHomeserver, "matrix-homeserver", settings::kMatrixHomeserverURL,
                  "Matrix homeserver URL for the embedded sync loop");
  // An empty --state-file turns off persistence entirely, because Dispatcher::save and
  // Dispatcher::load both return at once on an empty path.
  flags.stringVar(&options->stateFile, "state-file", kDefaultStateFile,
                  "Path to persist slot/queue state across restarts (empty string disables)");
  run.setRun([options](cli::Command&, const std::vector<std::string>&, cli::Io& io) -> Result<void> {
    return runDispatcher(*options, io);
  });
}

void registerBroadcast(cli::Command& group) {
  auto options = std::make_shared<BroadcastOptions>();
  cli::Command& broadcast =
      group.add("broadcast", "Send a message to all slot wakeup listeners via the local dispatcher");
  broadcast.setLong(
      "POST a JSON message to /broadcast on the local dispatcher, which fans it out to every\n"
      "configured slot's /wakeup endpoint. Each slot prints a WAKEUP line, which an armed Monitor\n"
      "in that session sees at once.");
  broadcast.setExample(
      "  talvo dispatcher broadcast --message \"talvo-multitool was upgraded with Homebrew: restart your wakeup "
      "listener\"");
  auto& flags = broadcast.flags();
  flags.intVar(&options->dispatcherPort, "dispatcher-port", kDefaultPort, "Local dispatcher port");
  flags.stringVar(&options->message, "message", "", "Human-readable message to include in the broadcast");
  // runBroadcast always sends an event field, so the dispatcher's own fallback to "broadcast" for
  // a missing event never applies to this command.
  flags.stringVar(&options->event, "event", "broadcast", "Event type to set in the broadcast payload");
  broadcast.setRun([options](cli::Command&, const std::vector<std::string>&, cli::Io& io) -> Result<void> {
    return runBroadcast(*options, io);
  });
}

}  // namespace

void registerDispatcherCommands(cli::Command& root) {
  // Both subcommands hang off this one group, so they are reached as `dispatcher run` and
  // `dispatcher broadcast`.
  cli::Command& group = root.add("dispatcher", "Non-LLM dispatcher that routes Forgejo events to Claude agent slots");
  registerRun(group);
  registerBroadcast(group);
}

}  // namespace talvo::dispatcher
