#pragma once
// A fake HTTP(S) server for tests: answers registered routes with canned or computed
// answers and records every request it receives. Listens on 127.0.0.1 on a free port.

#include "common/http_server.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvo::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  http::Headers headers;
  std::string header(std::string_view name) const;  // "" when absent
};

struct CannedResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
};

class FakeServer {
 public:
  // Plain HTTP, or HTTPS with the given certificate files.
  FakeServer();
  explicit FakeServer(const http::TlsFiles& tls);
  ~FakeServer();

  // Canned answer for an exact path (any method); later calls replace earlier ones.
  void on(const std::string& path, CannedResponse response);
  // Computed answer for an exact path (any method); must be registered before start().
  void on(const std::string& path, http::Handler handler);
  // Computed answer for requests that match no route and no canned path (default: 404);
  // must be set before start(). Lets a fake route on method and query as well.
  void otherwise(http::Handler handler);

  // Binds 127.0.0.1 on a free port and serves on a background thread. Paths answered by
  // on(path, CannedResponse) may be registered after start().
  void start();
  void stop();

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>" (https for TLS)
  std::string hostPort() const;  // "127.0.0.1:<port>"

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requestsTo(const std::string& path) const;
  // Waits until `count` requests to `path` have arrived (or the time-out passes).
  bool waitFor(const std::string& path, std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear();

 private:
  void record(const http::ServerRequest& request);

  bool tls_;
  http::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, CannedResponse> canned_;
  http::Handler otherwise_;
  bool started_ = false;
};

// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost,
// made once per test process with the openssl tool. Point SSL_CERT_FILE at caFile.
struct TestCertificates {
  std::string dir;
  std::string caFile;
  http::TlsFiles server;
};
const TestCertificates& testCertificates();

}  // namespace talvo::testing
