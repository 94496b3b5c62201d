#pragma once
// A fake webhook relay for tests. It records every POST and DELETE to /register (body
// parsed), keeps the registrations a real relay would hold (keyed by the whole body: POST
// adds or refreshes, DELETE removes) and answers 200 or a chosen status.
//
// deliver() plays the relay's other half: it POSTs an event to every matching registration.
// It always sends to 127.0.0.1 on the registered port and path, never to the registered
// host, so a listener that registered its LAN address is still reached on loopback only.

#include "support/fake_server.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo::testing {

struct RelayCall {
  std::string method;       // "POST" or "DELETE"
  std::string body;         // as received
  std::string contentType;  // the request's Content-Type header
  bool parsed = false;      // the body was a JSON object of the expected shape
  std::string repo;
  std::int64_t issue = 0;
  bool hasIssue = false;    // "issue" was present in the body
  std::string branch;
  bool hasBranch = false;   // "branch" was present in the body
  std::string url;
  std::vector<std::string> keys;  // the body's keys in the order sent
};

struct RelayDelivery {
  std::string registeredURL;  // the url of the registration
  std::string sentTo;         // where the event actually went (127.0.0.1)
  int status = 0;             // 0 when the POST failed
  std::string error;          // transport error, if any
};

class FakeRelay {
 public:
  FakeRelay();
  ~FakeRelay();

  void start();
  void stop();
  std::string url() const;  // relay base URL, "http://127.0.0.1:<port>"

  // Status and body of later answers to /register (default 200, empty body).
  void setAnswer(int status, std::string body = "");

  std::vector<RelayCall> calls() const;         // every /register call, in arrival order
  std::vector<RelayCall> registrations() const; // currently registered (POSTed, not DELETEd)
  bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // POSTs the event (Content-Type application/json) to every registration of `repo` that
  // matches: wildcard registrations always, issue registrations when `issue` equals theirs,
  // branch registrations when `branch` equals theirs.
  std::vector<RelayDelivery> deliver(const std::string& eventJSON, const std::string& repo, std::int64_t issue,
                                     const std::string& branch = "") const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RelayCall> calls_;
  std::vector<RelayCall> active_;
  int status_ = 200;
  std::string answer_;
  FakeServer server_;  // last: stopped and destroyed before the state its handler uses
};

}  // namespace talvo::testing
