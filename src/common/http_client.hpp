#pragma once
// HTTP client on libcurl. One easy handle is kept per thread and reused, so repeated calls
// keep their connections. HTTPS trusts the system roots, or SSL_CERT_FILE / SSL_CERT_DIR
// when set; the proxy variables are honoured by libcurl itself.

#include "common/error.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace talvo::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  // HTTP basic authentication (login, password), sent with the first request.
  std::optional<std::pair<std::string, std::string>> basicAuth;
};

struct Response {
  long status = 0;
  std::string body;
  Headers headers;  // names lower-cased

  const std::string* header(std::string_view name) const;
};

// Authorization header values.
std::string bearer(std::string_view token);      // "Bearer <token>"
std::string tokenAuth(std::string_view token);   // "token <token>"

class Client {
 public:
  // timeout: total time for one exchange; zero means none.
  explicit Client(std::chrono::milliseconds timeout = std::chrono::milliseconds::zero())
      : timeout_(timeout) {}

  // Sends the request and reads the whole answer. A transport failure (or time-out) is an
  // error worded as Go's client words it: `Post "url": reason`.
  Result<Response> send(const Request& request) const;

  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
};

// Percent-escaping for a query value (space becomes "+") and for a path segment.
std::string queryEscape(std::string_view text);
std::string pathEscape(std::string_view text);

// Once per process, before threads start (main does it).
void globalInit();

}  // namespace talvo::http
