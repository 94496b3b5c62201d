#include "agent/wakeup_command.hpp"

#include "agent/wakeup_listener.hpp"
#include "agent/wakeup_output.hpp"
#include "common/context.hpp"
#include "common/http_server.hpp"
#include "shell/credentials.hpp"
#include "shell/relay.hpp"
#include "shell/slot.hpp"

#include <atomic>
#include <csignal>
#include <functional>
#include <pthread.h>
#include <thread>

namespace talvo::agent {
namespace {

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(names[i]);
  }
  return out;
}

// Runs `fn` when the scope ends, on every return path.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~ScopeExit() { fn_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> fn_;
};

sigset_t shutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

Result<void> runWakeup(const WakeupOptions& options, cli::Io& io) {
  const RelayFlags& relay = options.relay;
  if (relay.issue == 0 && relay.branch.empty() && !relay.all) {
    return fail("one of --issue, --branch, or --all is required");
  }

  // A failed detection is not an error: the given (or default) values stay.
  std::string slot = options.slot;
  std::int64_t port = options.port;
  if (!(options.slotGiven && options.portGiven)) {
    if (auto info = shell::currentSlotInfo()) {
      if (!options.slotGiven) slot = info->name;
      if (!options.portGiven) port = info->port;
    }
  }

  std::string logPath = options.logFile;
  if (!options.logFileGiven && !slot.empty()) logPath = fmt::format("/tmp/wakeup-{}.log", slot);

  auto progress = std::make_shared<ProgressWriter>(io.err);
  std::shared_ptr<WakeupOutput> output;
  if (!logPath.empty()) {
    auto fd = openWakeupLog(logPath);
    if (!fd) return fail("opening log file {}: {}", logPath, fd.error());
    output = std::make_shared<WakeupOutput>(*fd, true);
    progress->print(fmt::format("logging to {}\n", logPath));
  } else {
    output = std::make_shared<WakeupOutput>(1, false);
  }
  // Background threads may outlive this run; they must not write after it.
  ScopeExit closeSinks([&] {
    output->close();
    progress->close();
  });

  std::string url = relay.url;
  if (url.empty()) {
    auto ip = shell::lanIP();
    if (!ip) return fail("auto-detecting LAN IP: {}", ip.error());
    url = fmt::format("http://{}:{}/wakeup", *ip, port);
  }

  if (auto registered = shell::relayRegister(relay.relay, relay.repo, relay.issue, relay.branch, url); !registered) {
    return fail("registering with relay: {}", registered.error());
  }
  progress->print(fmt::format("registered: relay={} repo={} url={}\n", relay.relay, relay.repo, url));

  EventFilter filter;
  if (!options.events.empty()) {
    filter = parseEventFilter(options.events);
    progress->print(fmt::format("event filter: {}\n", join(sortedKeys(filter), ",")));
  }

  auto listener = std::make_shared<WakeupListener>(slot, std::move(filter), output);
  http::Server server;
  WakeupListener::route(listener, server);

  const Context background;  // fired at shutdown: ends the refresher and the sync loop
  const sigset_t signals = shutdownSignals();
  // Blocked before any thread starts, so every thread inherits the block and only the
  // waiter below takes the signals; one arriving before it runs waits for it.
  if (options.handleSignals) pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::thread refresher([period = options.refreshPeriod, relay, url, background, progress] {
    while (!background.waitFor(period)) {
      if (auto refreshed = shell::relayRegister(relay.relay, relay.repo, relay.issue, relay.branch, url)) {
        progress->print("relay registration refreshed\n");
      } else {
        progress->print(fmt::format("warning: relay re-register failed: {}\n", refreshed.error().message()));
      }
    }
  });

  if (auto credentials = shell::loadSlotCredentials(slot); credentials && !credentials->MatrixToken.empty()) {
    std::string homeserver = options.homeserver;
    while (!homeserver.empty() && homeserver.back() == '/') homeserver.pop_back();
    auto client = matrix::newMatrixSyncClient(homeserver, credentials->MatrixToken, options.syncTiming);
    std::weak_ptr<WakeupListener> weakListener = listener;
    auto syncer = matrix::newMatrixSyncer(
        client, credentials->MatrixMXID, false,
        [weakListener](const std::string& roomID, const std::string& sender, const std::string& body) {
          if (auto alive = weakListener.lock()) alive->onMatrixMessage(roomID, sender, body);
        },
        [progress](const std::string& line) { progress->print(line + "\n"); });
    listener->setSyncer(syncer);
    // Detached: a long poll in flight is not cancellable, and the process must not wait for it.
    std::thread([syncer, background, progress] {
      if (auto ran = syncer->Run(background); !ran) {
        progress->print(fmt::format("matrix sync exited: {}\n", ran.error().message()));
      }
    }).detach();
    progress->print(fmt::format("matrix sync started as {}\n", credentials->MatrixMXID));
  }

  const std::shared_ptr<StopRequest> stop = options.stop;
  std::atomic<bool> over{false};
  std::thread signalWaiter;
  if (options.handleSignals) {
    signalWaiter = std::thread([&signals, &over, stop] {
      for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0) continue;
        if (over.load()) return;
        stop->request();  // only the first one counts; later ones are absorbed
      }
    });
  }
  std::thread stopper([stop, progress, background, &server] {
    if (!stop->wait()) return;
    progress->print("shutting down...\n");
    background.cancel();
    server.shutdown(kGracefulStopLimit);
  });
  // Declared after the server, so the threads that use it are joined before it goes.
  // A refresh still in flight must land before the deregistration, never after it.
  auto stopRefresher = [&] {
    background.cancel();
    if (refresher.joinable()) refresher.join();
  };
  ScopeExit joinThreads([&] {
    stopRefresher();
    stop->finish();
    stopper.join();
    if (signalWaiter.joinable()) {
      over.store(true);
      pthread_kill(signalWaiter.native_handle(), SIGTERM);
      signalWaiter.join();
    }
  });

  progress->print(fmt::format("wakeup listener ready on :{}\n", port));
  Result<void> served = [&]() -> Result<void> {
    if (port < 0 || port > 65535) return fail("listen tcp: address {}: invalid port", port);
    auto bound = server.bind("0.0.0.0", static_cast<int>(port));
    if (!bound) return fail(bound.error());
    return server.serve();
  }();
  if (!served) {
    // Not a graceful stop: the registration stays and the dispatcher is not told.
    background.cancel();
    return served;
  }
  stopRefresher();

  if (auto deregistered = shell::relayDeregister(relay.relay, relay.repo, relay.issue, relay.branch, url);
      !deregistered) {
    progress->print(fmt::format("warning: deregister failed: {}\n", deregistered.error().message()));
  } else {
    progress->print("deregistered\n");
  }
  if (!slot.empty() && !options.dispatcherURL.empty()) {
    if (auto notified = notifyDispatcherDone(options.dispatcherURL, slot); !notified) {
      progress->print(fmt::format("warning: dispatcher notify failed: {}\n", notified.error().message()));
    } else {
      progress->print(fmt::format("notified dispatcher: slot={} free\n", slot));
    }
  }
  return {};
}

}  // namespace talvo::agent
