#pragma once
// A fake Forgejo for tests: HTTPS on 127.0.0.1 with the test CA's certificate, answers keyed
// by method, API path and (optionally) the raw query string, and a record of every request
// (method, path, query, body and headers such as Authorization, Accept, Content-Type).

#include "support/fake_server.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvo::testing {

class FakeForge {
 public:
  using Responder = std::function<CannedResponse(const RecordedRequest&)>;

  // Starts serving at once.
  FakeForge();
  ~FakeForge();
  FakeForge(const FakeForge&) = delete;
  FakeForge& operator=(const FakeForge&) = delete;

  // API paths are relative to "/api/v1/", e.g. "repos/corvane/talvo/issues/5". An empty
  // method matches every method. A later answer for the same key replaces the earlier one.
  // Any query:
  void on(const std::string& method, const std::string& apiPath, CannedResponse response);
  // Only this raw query, as sent ("ref=refs%2Fheads%2Fmain&limit=20"); preferred over an
  // any-query answer for the same path:
  void on(const std::string& method, const std::string& apiPath, const std::string& query, CannedResponse response);
  // Computed for every request to the path (any query); preferred over canned answers.
  void on(const std::string& method, const std::string& apiPath, Responder responder);

  std::string host() const;  // "127.0.0.1:<port>", the value for --host
  const std::string& caFile() const;
  // Environment for runTalvo: SSL_CERT_FILE (the test CA) and FORGEJO_TOKEN.
  std::map<std::string, std::string> env(const std::string& token = "test-token") const;

  std::vector<RecordedRequest> requests() const;
  // Requests to this API path (any query), with this method unless it is empty.
  std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& apiPath) const;
  void clear();

  FakeServer& server() { return server_; }

 private:
  struct Route {
    std::string method;
    std::string path;                  // full path, "/api/v1/..."
    std::optional<std::string> query;  // none: any query
    CannedResponse canned;
    Responder responder;
  };
  void add(Route route);
  void answer(const http::ServerRequest& request, http::ServerResponse& response) const;

  FakeServer server_;
  mutable std::mutex mu_;
  std::vector<Route> routes_;
};

// A JSON answer with the given status.
CannedResponse jsonAnswer(std::string body, int status = 200);

}  // namespace talvo::testing
