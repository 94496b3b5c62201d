/*
 * Builds the `agent` command group and wires each subcommand to its run function. Flag values are
 * bound to option structs on the heap, and the run lambdas capture shared pointers to them, so the
 * values parsed into them are still there when a command runs. One RelayFlags is shared by wakeup,
 * register and deregister, while done and opened-pr each get a SlotNoticeOptions of their own. The
 * wakeup command copies its options at run time and records which flags were given explicitly.
 */
#include "agent/commands.hpp"

#include "agent/notify.hpp"
#include "agent/one_shot.hpp"
#include "agent/relay_flags.hpp"
#include "agent/wakeup_command.hpp"

#include <memory>

namespace talvo::agent {
namespace {

// Long help for `wakeup`; the default log path and the per-event filtering it describes come from
// the wakeup listener code.
constexpr const char* kWakeupLong =
    R"(Start a local HTTP server that writes a WAKEUP line for each incoming notification.
It registers with the relay on start and deregisters on clean exit (SIGINT/SIGTERM).

Inside a talvo-slot-N worktree, --slot, --port and --log-file are all auto-detected,
so the canonical invocation is:

  talvo agent wakeup --all

WAKEUP lines go to /tmp/wakeup-<slot>.log by default. The agent session watches that
file with:

  tail -n 0 -f /tmp/wakeup-<slot>.log | grep --line-buffered .

--events restricts which event types produce WAKEUP output; all events are still queued
in /pending, so the session can always recover everything. To change what the session
sees, restart the watcher with a different grep: the listener and its relay registration
keep running.)";

constexpr const char* kWakeupExamples =
    R"(  talvo agent wakeup --all
  talvo agent wakeup --all --dispatcher-url http://127.0.0.1:18081
  talvo agent wakeup --issue 144
  talvo agent wakeup --branch feat/my-feature
  talvo agent wakeup --all --events dispatch,action_run)";

// Long help for `slot-info`; its output format matches the two lines runSlotInfo prints.
constexpr const char* kSlotInfoLong =
    R"(Print the slot name and wakeup listener port for the current worktree.

Both come from the working directory's path: slot directories are named talvo-slot-N,
and N maps to a fixed listener port (slot 1 -> 19999, slot 2 -> 20000, slot 3 -> 20001,
and so on). Two lines are printed, slot=<name> and port=<port>, ready for eval.

At the start of a session:

  eval $(talvo agent slot-info)
  curl -s http://127.0.0.1:$port/pending
  talvo agent wakeup --all &)";

constexpr const char* kDoneLong =
    R"(Mark this slot free in the dispatcher, making it available for the next assignment.

The slot name is detected from the worktree path. Call it when the assigned work is
finished:

  talvo agent done
  talvo agent done --dispatcher-url http://127.0.0.1:18081)";

constexpr const char* kOpenedPRLong =
    R"(Record the number of the PR this slot just opened, so that follow-up /claude comments
on that PR are routed back to this slot rather than to an arbitrary free one.

Call it immediately after creating the PR:

  talvo agent opened-pr 180
  talvo agent opened-pr 180 --dispatcher-url http://127.0.0.1:18081)";

// The flags shared by done and opened-pr; an empty slot is resolved later from the worktree path
// by slotName.
void addSlotNoticeFlags(cli::Command& command, SlotNoticeOptions& options) {
  command.flags().stringVar(&options.slot, "slot", "", "slot name (default: auto-detected from worktree path)");
  command.flags().stringVar(&options.dispatcherURL, "dispatcher-url", kDefaultDispatcherURL, "dispatcher base URL");
}

void addWakeup(cli::Command& group, const std::shared_ptr<RelayFlags>& relay) {
  // Held by shared_ptr so the flag bindings and the run lambda outlive this function.
  auto options = std::make_shared<WakeupOptions>();
  auto& command = group.add("wakeup", "Start a local wakeup listener, register with the relay, and deregister on exit");
  command.setLong(kWakeupLong).setExample(kWakeupExamples);
  // The relay flags are bound to the shared RelayFlags, not to options->relay, which is
  // overwritten at run time.
  addRelayFlags(command, *relay);
  auto& flags = command.flags();
  flags.intVar(&options->port, "port", kDefaultListenerPort,
               "local port for the wakeup listener (default: auto-detected from worktree path)");
  flags.stringVar(&options->slot, "slot", "", "slot name (default: auto-detected from worktree path)");
  flags.stringVar(&options->logFile, "log-file", "",
                  "path to write WAKEUP output (default: /tmp/wakeup-<slot>.log when slot is known)");
  flags.stringVar(&options->dispatcherURL, "dispatcher-url", kDefaultDispatcherURL,
                  "dispatcher base URL for slot-free notification on exit");
  flags.stringVar(&options->events, "events", "",
                  "comma-separated event types to emit as WAKEUP lines (default: all); e.g. dispatch,action_run");
  // The run copies the options after parsing. The *Given fields come from self.changed, so an
  // explicit `--port 19999` counts as given even when it equals the default.
  command.setRun([options, relay](cli::Command& self, const std::vector<std::string>&, cli::Io& io) {
    WakeupOptions run = *options;
    run.relay = *relay;
    run.portGiven = self.changed("port");
    run.slotGiven = self.changed("slot");
    run.logFileGiven = self.changed("log-file");
    return runWakeup(run, io);
  });
}

}  // namespace

// Adds the `agent` group and its six subcommands under root.
void registerAgentCommands(cli::Command& root) {
  cli::Command& group = root.add("agent", "Agent session utilities (relay registration, wakeup listener)");
  // One set of relay variables, bound on each command that takes the flags.
  auto relay = std::make_shared<RelayFlags>();

  addWakeup(group, relay);

  auto& reg = group.add("register", "Register a wakeup URL with the relay (one-shot)");
  addRelayFlags(reg, *relay);
  // register and deregister read the same shared relay flags as wakeup.
  reg.setRun([relay](cli::Command&, const std::vector<std::string>&, cli::Io& io) { return runRegister(*relay, io); });

  auto& dereg = group.add("deregister", "Deregister a wakeup URL from the relay (one-shot)");
  addRelayFlags(dereg, *relay);
  dereg.setRun(
      [relay](cli::Command&, const std::vector<std::string>&, cli::Io& io) { return runDeregister(*relay, io); });

  group.add("slot-info", "Print the slot name and wakeup listener port for the current worktree")
      .setLong(kSlotInfoLong)
      .setRun([](cli::Command&, const std::vector<std::string>&, cli::Io& io) { return runSlotInfo(io); });

  // Separate option structs for done and opened-pr, so each command's flags write into their own
  // storage.
  auto doneOptions = std::make_shared<SlotNoticeOptions>();
  auto& done = group.add("done", "Signal the dispatcher that this slot has finished its assigned work");
  done.setLong(kDoneLong);
  addSlotNoticeFlags(done, *doneOptions);
  done.setRun([doneOptions](cli::Command&, const std::vector<std::string>&, cli::Io& io) {
    return runDone(*doneOptions, io);
  });

  auto openedOptions = std::make_shared<SlotNoticeOptions>();
  auto& opened = group.add("opened-pr <pr>", "Tell the dispatcher which PR this slot just opened");
  // exact(1) ensures that args.at(0) in the run lambda always has an argument.
  opened.setLong(kOpenedPRLong).setArgs(cli::Args::exact(1));
  addSlotNoticeFlags(opened, *openedOptions);
  opened.setRun([openedOptions](cli::Command&, const std::vector<std::string>& args, cli::Io& io) {
    return runOpenedPR(*openedOptions, args.at(0), io);
  });
}

}  // namespace talvo::agent
