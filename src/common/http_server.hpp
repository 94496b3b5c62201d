#pragma once
// HTTP server on cpp-httplib with the behaviour this program's servers need:
// - exact-path routes whose handler sees every method (and answers 405 itself);
// - other paths answer 404 "404 page not found";
// - one thread per connection (bounded), so a slow handler never holds up another request;
// - TCP_NODELAY, SO_REUSEADDR only (a taken port fails to bind with the system's reason);
// - request bodies read up to a per-route limit;
// - a graceful stop with a deadline, and an immediate close.

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace talvo::http {

struct ServerRequest {
  std::string method;
  std::string path;
  std::string rawPath;     // the path as sent, still percent-encoded
  std::string query;       // raw query string, without "?"
  std::string body;        // at most the route's body limit
  bool bodyTruncated = false;  // the body was longer than the limit; the rest was not read
  bool bodyReadFailed = false; // the client broke off while sending the body
  std::string remoteAddr;
  Headers headers;         // names as sent

  const std::string* header(std::string_view name) const;  // case-insensitive
  // The first value of a query parameter, decoded.
  std::optional<std::string> queryParam(std::string_view name) const;
};

struct ServerResponse {
  int status = 200;
  std::string body;
  std::string contentType;
  Headers headers;

  // Plain-text error answer: message + "\n".
  void text(int code, std::string_view message);
  // JSON answer: the serialized value + "\n", Content-Type application/json.
  void json(int code, std::string serialized);
};

using Handler = std::function<void(const ServerRequest&, ServerResponse&)>;

inline constexpr std::size_t kDefaultBodyLimit = 8 * 1024 * 1024;

// True for a peer address on the loopback interface (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
bool isLoopback(std::string_view address);

struct TlsFiles {
  std::string certificate;  // PEM certificate chain
  std::string key;          // PEM private key
};

class Server {
 public:
  Server();
  explicit Server(const TlsFiles& tls);  // HTTPS
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers an exact path. Every method reaches the handler. Must precede bind().
  void route(const std::string& path, Handler handler, std::size_t bodyLimit = kDefaultBodyLimit);
  // Answer for paths without a route (default: 404 "404 page not found").
  void fallback(Handler handler);

  // Binds host:port (port 0: any free port). The error reads like
  // "listen tcp 0.0.0.0:18081: bind: address already in use".
  Result<int> bind(const std::string& host, int port);
  int port() const;

  // Serves until shutdown() or close(); returns no error then.
  Result<void> serve();

  // Stops accepting; waits up to `grace` for requests in flight, then returns.
  void shutdown(std::chrono::milliseconds grace);
  // Stops accepting and returns at once; later requests on open connections are refused.
  void close();

  // Upper bound on concurrent connections (default 1024).
  void setConnectionLimit(std::size_t limit);

 private:
  void stopServing(std::chrono::milliseconds grace);

 public:
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace talvo::http
