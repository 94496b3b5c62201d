/*
 * Runs a real dispatcher against fake slot listeners and a fake forge inside the test process.
 * build creates one FakeSlot per setup, in the same order as slots, and wires a dispatcher to
 * them. serve must come after build: it binds the router to a system-chosen loopback port and
 * serves from a background thread. LogCapture points the shared logger at a temporary file so
 * tests can search for log lines, while post, get and comment reach the served port. TearDown
 * stops the server, then waits for the dispatcher's background work, and only then destroys the
 * dispatcher and the slots.
 */
#pragma once
// A dispatcher served on 127.0.0.1 against fake slot listeners and a fake forge.

#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/log.hpp"
#include "dispatcher/dispatcher.hpp"
#include "support/fake_forge_comments.hpp"
#include "support/fake_slot.hpp"
#include "support/run_talvo.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talvo::testing {

// Sends the standard logger's lines to a file for the life of the object.
class LogCapture {
 public:
  // dir_ is declared before path_, so it already exists when path_ is initialized from it. The
  // file is opened for appending and readable by the owner only.
  LogCapture() : path_(dir_.file("log")) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    log::setDescriptor(fd_);
  }
  // The logger is detached before the descriptor is closed, so no line is written to a closed or
  // reused descriptor.
  ~LogCapture() {
    log::setDescriptor(-1);
    ::close(fd_);
  }
  // Rereads the whole file on each call, so contains sees every line logged so far.
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

 private:
  TempDir dir_;
  std::string path_;
  int fd_ = -1;
};

// GET carries no body and no Content-Type, while other methods send the body as JSON. Only a
// transport failure throws; HTTP error statuses come back as ordinary responses.
inline http::Response httpCall(const std::string& method, const std::string& url, const std::string& body = "") {
  http::Request request;
  request.method = method;
  request.url = url;
  if (method != "GET") {
    request.body = body;
    request.headers = {{"Content-Type", "application/json"}};
  }
  auto response = http::Client(std::chrono::seconds(30)).send(request);
  if (!response) throw std::runtime_error(response.error().message());
  return *response;
}

inline std::string commentEvent(const std::string& repo, std::int64_t issue, const std::string& comment) {
  json::Value e = json::Value::object();
  e["event"] = "issue_comment";
  e["repo"] = repo;
  e["issue"] = issue;
  e["title"] = fmt::format("Issue {}", issue);
  e["user"] = "alice";
  e["comment"] = comment;
  return json::dump(e);
}

// An empty reports makes the listener report the slot's own name, so only a differing value causes
// an identity mismatch.
struct SlotSetup {
  std::string name;
  std::string reports;  // what its listener reports; defaults to the name
  std::string token;
};

class DispatcherFixture : public ::testing::Test {
 protected:
  // Builds slots, forge and dispatcher (not yet loaded) and serves it.
  void build(const std::vector<SlotSetup>& setups, const std::string& stateFile = "", const std::string& botToken = "") {
    std::vector<dispatcher::SlotConfig> configs;
    for (const auto& setup : setups) {
      slots.push_back(std::make_unique<FakeSlot>(setup.reports.empty() ? setup.name : setup.reports));
      configs.push_back({setup.name, slots.back()->url(), setup.token});
    }
    // Slots without a token have their acknowledgements posted with this default token.
    auto client = std::make_shared<const http::Client>(dispatcher::kCommentTimeout);
    auto commenter = std::make_shared<dispatcher::HTTPCommenter>(forge.url(), "default-token", client);
    d = dispatcher::NewDispatcher("corvane/talvo", "http://127.0.0.1:18081", "http://relay.invalid", botToken,
                                  configs, commenter, stateFile);
  }
  // Port 0 lets the system pick a free port. A failed ASSERT here returns only from serve, not
  // from the calling test.
  void serve() {
    server = std::make_unique<http::Server>();
    d->Router(*server);
    auto bound = server->bind("127.0.0.1", 0);
    ASSERT_TRUE(bound) << bound.error().message();
    serverThread = std::thread([this] { (void)server->serve(); });
  }
  void TearDown() override {
    if (server) server->close();
    if (serverThread.joinable()) serverThread.join();
    server.reset();
    // Background drains and acknowledgements are awaited while the slots and the forge still
    // exist.
    if (d) d->waitForBackground();
    d.reset();
    slots.clear();
  }

  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", server->port(), path); }
  http::Response post(const std::string& path, const std::string& body) { return httpCall("POST", url(path), body); }
  http::Response get(const std::string& path) { return httpCall("GET", url(path)); }
  http::Response comment(std::int64_t issue, const std::string& text, const std::string& repo = "corvane/talvo") {
    return post("/wakeup", commentEvent(repo, issue, text));
  }
  // Returns a copy taken from a snapshot; at throws for an unknown name.
  dispatcher::slotState slot(const std::string& name) const { return d->slotsSnapshot().at(name); }

  LogCapture logs;
  FakeForgeComments forge;
  std::vector<std::unique_ptr<FakeSlot>> slots;
  std::unique_ptr<dispatcher::Dispatcher> d;
  std::unique_ptr<http::Server> server;
  std::thread serverThread;
};

}  // namespace talvo::testing
