#pragma once
// A stand-in for the forge in the local development stack: HTTPS on 127.0.0.1 with a
// certificate from a CA made at start. It keeps issues and their comments in memory and,
// like the real forge with its webhook, tells the relay about each new comment
// ("issue_comment") and each closed pull request ("pull_request_closed").
//
//   POST  /api/v1/repos/{owner}/{name}/issues/{n}/comments   {"body": ...}   -> 201 comment
//   GET   /api/v1/repos/{owner}/{name}/issues/{n}                            -> issue
//   GET   /api/v1/repos/{owner}/{name}/issues/{n}/comments                   -> comments
//   PATCH /api/v1/repos/{owner}/{name}/pulls/{n}             {"state": "closed"}
//
// Requests need an "Authorization: token <t>" header; the comment's author is the login
// given to that token with addUser(), or "user".

#include "common/http_server.hpp"
#include "common/json.hpp"
#include "support/fake_relay.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvo::testing {

struct DevComment {
  std::int64_t id = 0;
  std::string repo;
  std::int64_t issue = 0;
  std::string login;
  std::string body;
  std::string createdAt;
};

class DevForge {
 public:
  // Events go to `relay`, which must outlive the forge.
  DevForge(const http::TlsFiles& tls, const FakeRelay& relay);
  ~DevForge();
  DevForge(const DevForge&) = delete;
  DevForge& operator=(const DevForge&) = delete;

  void start();
  void stop();
  std::string host() const;  // "127.0.0.1:<port>"

  void addUser(const std::string& token, const std::string& login);
  std::vector<DevComment> comments() const;
  // Waits until every event handed to the relay so far has been delivered.
  void drainDeliveries();

 private:
  void handle(const http::ServerRequest& request, http::ServerResponse& response);
  void enqueue(std::string event, std::string repo, std::int64_t issue);
  void deliverLoop();

  const FakeRelay& relay_;
  http::Server server_;
  std::thread serverThread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::string> users_;  // token -> login
  std::vector<DevComment> comments_;
  std::int64_t nextCommentID_ = 1;

  struct Pending {
    std::string event;
    std::string repo;
    std::int64_t issue;
  };
  std::deque<Pending> outbox_;
  bool delivering_ = false;
  bool stopping_ = false;
  std::thread deliverer_;
};

}  // namespace talvo::testing
