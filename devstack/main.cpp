// talvo-devstack: a local stand-in for the outside services talvo works with — the webhook
// relay, the forge (HTTPS, with a CA made at start) and the Matrix homeserver — wired
// together as the real ones are, all on 127.0.0.1. It writes the addresses to
// <dir>/stack.env (shell syntax), narrates what happens on standard output and runs until
// SIGINT or SIGTERM.

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "support/dev_forge.hpp"
#include "support/fake_matrix.hpp"
#include "support/fake_relay.hpp"
#include "support/fake_server.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

constexpr const char* kRoom = "!dev:localhost";
constexpr const char* kDispatcherToken = "dispatcher-matrix-token";
constexpr const char* kDispatcherMXID = "@claude-dispatcher:localhost";
constexpr const char* kUserToken = "operator-matrix-token";
constexpr const char* kUserMXID = "@operator:localhost";
constexpr const char* kForgeToken = "operator-forge-token";
constexpr const char* kDispatcherForgeToken = "dispatcher-forge-token";

// endl flushes each line, so the narration shows at once even when output is piped.
void say(const std::string& line) {
  std::cout << "[stack] " << line << std::endl;
}

// Exit status 2 for a bad command line.
int usage() {
  std::cerr << "usage: talvo-devstack --dir <directory>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, writing to a socket the peer has closed gives an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  talvo::http::globalInit();
  // Exactly two arguments are accepted: `--dir <directory>`.
  if (argc != 3 || std::string(argv[1]) != "--dir") return usage();
  const std::string dir = argv[2];

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  using namespace talvo::testing;
  const TestCertificates& certificates = testCertificates();

  FakeRelay relay;
  relay.start();
  // The forge serves HTTPS with the generated server certificate and is given the relay.
  DevForge forge(certificates.server, relay);
  forge.addUser(kForgeToken, "operator");
  forge.addUser(kDispatcherForgeToken, "claude-dispatcher");
  forge.start();
  FakeMatrix matrix(kDispatcherMXID);
  matrix.addAccount(kDispatcherToken, kDispatcherMXID);
  matrix.addAccount(kUserToken, kUserMXID);
  matrix.joinRoom(kRoom);
  matrix.start();

  {
    // The room ID is single-quoted so that a shell reading the file takes it literally.
    std::ofstream env(dir + "/stack.env");
    env << "RELAY_URL=" << relay.url() << "\n"
        << "FORGE_HOST=" << forge.host() << "\n"
        << "FORGE_URL=https://" << forge.host() << "\n"
        << "FORGE_TOKEN=" << kForgeToken << "\n"
        << "FORGE_DISPATCHER_TOKEN=" << kDispatcherForgeToken << "\n"
        << "STACK_CA_FILE=" << certificates.caFile << "\n"
        << "MATRIX_URL=" << matrix.url() << "\n"
        << "MATRIX_ROOM='" << kRoom << "'\n"
        << "MATRIX_DISPATCHER_TOKEN=" << kDispatcherToken << "\n"
        << "MATRIX_USER_TOKEN=" << kUserToken << "\n";
  }
  say("relay " + relay.url() + ", forge https://" + forge.host() + ", matrix " + matrix.url());

  // Narrate what reaches the stand-ins until a signal arrives.
  std::size_t relaySeen = 0, commentsSeen = 0, messagesSeen = 0;
  timespec tick{0, 50 * 1000 * 1000};
  for (;;) {
    // Returns the signal number, or -1 when the wait times out.
    const int signal = sigtimedwait(&signals, nullptr, &tick);
    const auto calls = relay.calls();
    // Each counter is the index of the first entry not yet reported, so each snapshot prints only
    // what is new.
    for (; relaySeen < calls.size(); ++relaySeen) {
      const auto& call = calls[relaySeen];
      // POST calls to the relay are reported as registrations; calls with any other method are
      // reported as deregistrations.
      say(std::string(call.method == "POST" ? "relay: registered   " : "relay: deregistered ") + call.body);
    }
    const auto comments = forge.comments();
    for (; commentsSeen < comments.size(); ++commentsSeen) {
      const auto& c = comments[commentsSeen];
      say("forge: comment #" + std::to_string(c.id) + " on " + c.repo + "#" + std::to_string(c.issue) + " by " +
          c.login + ": " + c.body);
    }
    const auto sent = matrix.sent();
    for (; messagesSeen < sent.size(); ++messagesSeen) {
      say("matrix: message in " + sent[messagesSeen].roomID + ": " + sent[messagesSeen].body);
    }
    // The loop breaks only after this pass's narration, so everything that arrived before the
    // signal is still printed.
    if (signal > 0) break;
  }
  say("stopping");
  forge.stop();
  matrix.stop();
  relay.stop();
  return 0;
}
