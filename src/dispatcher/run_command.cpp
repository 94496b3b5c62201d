/*
 * Starts and runs the long-lived dispatcher. It checks the slot flags, finds a Forgejo token,
 * builds its own wakeup URL from the LAN IP and port, blocks SIGINT and SIGTERM, loads saved state
 * and starts a drain, registers with the relay, and then serves HTTP. Three helper threads are
 * owned by local objects: RelayRefresher renews the registration, SignalWaiter turns the first
 * signal into deregistration plus server.close(), and MatrixLoop passes "!claude" messages to
 * handleMatrixMessage. When runDispatcher returns, these are destroyed in reverse order: the
 * Matrix loop first, then the signal waiter, then the refresher.
 */
#include "dispatcher/run_command.hpp"

#include "common/context.hpp"
#include "common/files.hpp"
#include "common/http_server.hpp"
#include "common/log.hpp"
#include "dispatcher/dispatcher.hpp"
#include "dispatcher/text.hpp"
#include "matrix/sync.hpp"
#include "shell/credentials.hpp"
#include "shell/relay.hpp"
#include "shell/slot.hpp"
#include "shell/tokens.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <future>
#include <pthread.h>
#include <thread>

namespace talvo::dispatcher {
namespace {

// How long the process waits at exit for the Matrix loop to notice it is cancelled.
constexpr std::chrono::seconds kMatrixStopWait{2};

std::string withoutPrefix(std::string text, std::string_view prefix) {
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  return text;
}

// Tried in this order: the option, then a non-empty MATRIX_BOT_TOKEN, then the trimmed contents of
// the token file under $HOME. An empty result means no token was found or the file could not be
// read. With HOME unset, the path starts at "/.config".
std::string matrixBotToken(const RunOptions& options) {
  if (!options.matrixBotToken.empty()) return options.matrixBotToken;
  if (const char* env = std::getenv("MATRIX_BOT_TOKEN"); env && *env) return env;
  const char* home = std::getenv("HOME");
  auto content = files::readIfExists(std::string(home ? home : "") + "/.config/talvo/matrix-bot-token");
  if (!content || !content->has_value()) return "";
  return std::string(trimSpace(**content));
}

// Uses the same order as matrixBotToken, but the last source is the stored credentials of
// "talvo-dispatcher". An empty result means runDispatcher starts no Matrix loop.
std::string matrixSyncToken(const RunOptions& options) {
  if (!options.matrixSyncToken.empty()) return options.matrixSyncToken;
  if (const char* env = std::getenv("MATRIX_SYNC_TOKEN"); env && *env) return env;
  auto credentials = shell::loadSlotCredentials("talvo-dispatcher");
  if (credentials && !credentials->MatrixToken.empty()) {
    log::line("dispatcher: matrix sync token auto-discovered from credentials.json (talvo-dispatcher)");
    return credentials->MatrixToken;
  }
  return "";
}

// Waits for SIGINT and SIGTERM on its own thread. They are blocked in every thread (the mask
// is set before any thread starts and inherited), so no handler runs at an arbitrary point;
// the first one runs the shutdown, later ones are absorbed.
class SignalWaiter {
 public:
  // Each wait lasts at most 200 ms, so the stop flag set by the destructor is seen within about
  // one period. A timeout or any other sigtimedwait failure just loops. Signals after the first
  // are still taken off the pending set, but they run nothing.
  explicit SignalWaiter(std::function<void()> onFirstSignal) {
    thread_ = std::thread([this, onFirstSignal = std::move(onFirstSignal)] {
      sigset_t set = signals();
      bool handled = false;
      while (!stop_.load()) {
        // 200 * 1000 * 1000 ns is 200 ms.
        timespec wait{0, 200 * 1000 * 1000};
        if (::sigtimedwait(&set, nullptr, &wait) < 0) continue;
        if (!handled) {
          handled = true;
          onFirstSignal();
        }
      }
    });
  }
  // Join can take up to one 200 ms wait to return.
  ~SignalWaiter() {
    stop_.store(true);
    thread_.join();
  }
  // This one set is both blocked in runDispatcher and waited on by the thread, so the two stay in
  // step.
  static sigset_t signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Re-registers with the relay every period until stopped.
class RelayRefresher {
 public:
  // The thread captures copies of the options it needs, so it does not depend on options staying
  // alive. It waits one full period before its first renewal, because runDispatcher does the
  // initial registration itself. A failed renewal is only logged, and the next one is tried a
  // period later.
  RelayRefresher(const RunOptions& options, std::string registrationURL) {
    thread_ = std::thread([this, relay = options.relay, repo = options.repo, period = options.refreshPeriod,
                           url = std::move(registrationURL)] {
      while (!stop_.waitFor(period)) {
        if (auto refreshed = shell::relayRegister(relay, repo, 0, "", url); refreshed) {
          log::printf("dispatcher: relay registration refreshed relay={} url={}", relay, url);
        } else {
          log::printf("dispatcher: relay re-register failed: {}", refreshed.error());
        }
      }
    });
  }
  // The thread leaves its loop once waitFor reports the cancellation.
  ~RelayRefresher() {
    stop_.cancel();
    thread_.join();
  }

 private:
  Context stop_;
  std::thread thread_;
};

// The embedded Matrix sync loop. Its long poll cannot be interrupted at once, so at exit it
// is cancelled and given a short while; a loop still polling then is left to end with the
// process (it holds its own references to what it uses).
class MatrixLoop {
 public:
  // Each Matrix message that parses as a request becomes a "matrix_message" event with sender,
  // room and intent but no Repo or Issue, and is routed on the sync thread. The lambdas hold a
  // shared_ptr to the dispatcher, so a detached loop keeps it alive. The packaged_task's future
  // lets the destructor wait for the end.
  MatrixLoop(const std::string& homeserver, const std::string& token, std::shared_ptr<Dispatcher> dispatcher) {
    auto client = matrix::newMatrixSyncClient(homeserver, token);
    auto onMessage = [dispatcher](const std::string& roomID, const std::string& sender, const std::string& body) {
      const matrixRequest request = parseMatrixRequest(body);
      if (!request.isRequest) return;
      wakeupEvent event;
      event.Event = "matrix_message";
      event.Title = "Matrix message from " + sender;
      event.User = sender;
      event.Comment = request.intent;
      event.MatrixRoomID = roomID;
      event.MatrixSource = true;
      dispatcher->handleMatrixMessage(event);
    };
    auto syncer = matrix::newMatrixSyncer(client, "", true, onMessage, [](const std::string& line) { log::line(line); });
    std::packaged_task<void()> task([syncer, ctx = ctx_] {
      if (auto ran = syncer->Run(ctx); !ran) log::printf("dispatcher: matrix sync exited: {}", ran.error());
    });
    finished_ = task.get_future();
    thread_ = std::thread(std::move(task));
  }
  // Waits up to kMatrixStopWait (2 s) for the sync task to finish. If it has not, the thread is
  // detached rather than blocking exit.
  ~MatrixLoop() {
    ctx_.cancel();
    if (finished_.wait_for(kMatrixStopWait) == std::future_status::ready) {
      thread_.join();
    } else {
      thread_.detach();
    }
  }

 private:
  Context ctx_;
  std::future<void> finished_;
  std::thread thread_;
};

}  // namespace

// Only the first seven characters are lowered for the check, and no space is needed after the
// prefix. "  !Claude fix it " gives intent "fix it", "!claudefix" gives "fix", and a bare
// "!claude" gives kNoInstructions. Any other text gives isRequest false.
matrixRequest parseMatrixRequest(const std::string& body) {
  constexpr std::string_view kCommand = "!claude";
  const std::string_view trimmed = trimSpace(body);
  if (trimmed.size() < kCommand.size() || asciiLower(trimmed.substr(0, kCommand.size())) != kCommand) return {};
  std::string intent(trimSpace(trimmed.substr(kCommand.size())));
  if (intent.empty()) intent = kNoInstructions;
  return {true, intent};
}

// Each start-up failure returns before the relay registration or the server exist, except a relay
// or bind failure, which returns after earlier steps have run.
Result<void> runDispatcher(const RunOptions& options, cli::Io&) {
  auto slots = parseSlotFlags(options.slots);
  if (!slots) return fail(slots.error());
  if (slots->empty()) return fail("at least one --slot is required");
  if (auto applied = applySlotTokens(*slots, options.slotTokens); !applied) return fail(applied.error());

  std::string forgejoToken = options.forgejoToken;
  if (forgejoToken.empty()) {
    // Both schemes are removed so that resolveToken gets a bare host.
    const std::string host = withoutPrefix(withoutPrefix(options.forgejoURL, "https://"), "http://");
    auto resolved = shell::resolveToken(host);
    if (!resolved) return fail("no Forgejo token: {} (set --forgejo-token or FORGEJO_TOKEN, or configure tea)", resolved.error());
    forgejoToken = *resolved;
  }

  auto ip = shell::lanIP();
  if (!ip) return fail("detecting LAN IP: {}", ip.error());
  const std::string selfURL = fmt::format("http://{}:{}", *ip, options.port);
  const std::string registrationURL = selfURL + "/wakeup";

  auto commentClient = std::make_shared<const http::Client>(kCommentTimeout);
  auto commenter = std::make_shared<HTTPCommenter>(options.forgejoURL, forgejoToken, commentClient);

  const std::string botToken = matrixBotToken(options);

  // Every thread started from here on inherits the blocked signals.
  const sigset_t signals = SignalWaiter::signals();
  // This comes before the dispatcher, refresher, signal waiter and Matrix threads are created.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::shared_ptr<Dispatcher> dispatcher =
      NewDispatcher(options.repo, selfURL, options.relay, botToken, *slots, commenter, options.stateFile);
  // State is loaded before the first drain, so restored queue items can go straight to free slots.
  dispatcher->load();
  dispatcher->startDrain();

  if (auto registered = shell::relayRegister(options.relay, options.repo, 0, "", registrationURL); !registered) {
    return fail("registering with relay: {}", registered.error());
  }
  log::printf("dispatcher: registered wildcard with relay relay={} repo={} url={}", options.relay, options.repo,
              registrationURL);
  RelayRefresher refresher(options, registrationURL);

  http::Server server;
  dispatcher->Router(server);

  // The callback runs on the waiter thread. It captures options and server by reference, which is
  // sound because the waiter is destroyed before both.
  SignalWaiter signalWaiter([&] {
    log::line("dispatcher: shutting down...");
    if (auto deregistered = shell::relayDeregister(options.relay, options.repo, 0, "", registrationURL); !deregistered) {
      log::printf("dispatcher: deregister failed: {}", deregistered.error());
    }
    server.close();
  });

  std::unique_ptr<MatrixLoop> matrixLoop;
  if (const std::string syncToken = matrixSyncToken(options); !syncToken.empty()) {
    matrixLoop = std::make_unique<MatrixLoop>(options.matrixHomeserver, syncToken, dispatcher);
    log::printf("dispatcher: matrix sync started homeserver={}", options.matrixHomeserver);
  }

  log::printf("dispatcher: listening on :{}", options.port);
  // Listens on all interfaces. A bind failure returns, and the destructors stop the helper
  // threads.
  auto bound = server.bind("0.0.0.0", static_cast<int>(options.port));
  if (!bound) return fail(bound.error());
  // serve returns once the signal callback has called close(), and its result becomes the
  // command's result.
  return server.serve();
}

}  // namespace talvo::dispatcher
