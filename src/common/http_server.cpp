#include "common/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <netdb.h>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

namespace talvo::http {

// Connection threads may outlive a closed server by the keep-alive time-out; they share
// this state (and the httplib server it owns), which is released by the last of them.
struct Server::State {
  std::unique_ptr<httplib::Server> server;
  std::mutex mu;
  std::condition_variable cv;
  std::size_t connections = 0;  // live connection threads
  std::size_t inFlight = 0;     // handlers running
  std::size_t connectionLimit = 1024;
  bool closed = false;
  bool serving = false;
  bool served = false;          // serve() has returned
  std::chrono::milliseconds drainLimit{0};
  int port = 0;
  Handler fallback;
};

namespace {

void copyHeaders(const httplib::Headers& from, Headers& to) {
  for (const auto& [name, value] : from) to.emplace_back(name, value);
}

// One thread per connection, bounded; shutdown() waits for live connections only as long
// as the server's drain limit allows.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::weak_ptr<Server::State> state) : state_(std::move(state)) {}

  void enqueue(std::function<void()> fn) override {
    auto state = state_.lock();
    if (!state) return;
    {
      std::unique_lock lock(state->mu);
      state->cv.wait(lock, [&] { return state->connections < state->connectionLimit || state->closed; });
      ++state->connections;
    }
    std::thread([state, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(state->mu);
      --state->connections;
      state->cv.notify_all();
    }).detach();
  }

  void shutdown() override {
    auto state = state_.lock();
    if (!state) return;
    std::unique_lock lock(state->mu);
    state->cv.wait_for(lock, state->drainLimit, [&] { return state->inFlight == 0; });
  }

 private:
  std::weak_ptr<Server::State> state_;
};

// Set while a route's handler answered the request being processed on this thread, so that
// the error handler leaves that answer alone (and never runs the fallback for it).
thread_local bool routeAnswered = false;

// Unread rest of an over-limit body that is read and dropped so that the connection ends
// cleanly (no reset that could swallow the answer); a longer rest is left unread.
constexpr std::size_t kDiscardLimit = 1024 * 1024;

// Counts a handler in flight for the life of the guard, so that waits for in-flight
// handlers (shutdown, the destructor) also survive a handler that throws.
class InFlight {
 public:
  explicit InFlight(std::shared_ptr<Server::State> state);
  ~InFlight();
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::shared_ptr<Server::State> state_;
};

std::string numericHost(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0) {
    return {};
  }
  return host;
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The socket of the request's connection, found by its two ends (the library does not hand
// it to handlers); -1 when not found.
int connectionSocket(const httplib::Request& raw) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == ::dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
      continue;
    }
    if (portOf(local) == raw.local_port && portOf(peer) == raw.remote_port &&
        numericHost(peer, peerLength) == raw.remote_addr) {
      found = fd;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Set when the connection of the request being processed on this thread is to end once
// its answer is written (see closeAfterAnswer).
thread_local bool closeAfterWrite = false;

// Ends the connection once the answer is written: the library keeps a connection open as
// long as the client does, and would read an unread rest of a body as further requests.
void closeAfterAnswer(httplib::Response& res) {
  res.set_header("Connection", "close");
  closeAfterWrite = true;
}

// Runs after the answer is written (the library's logger hook). Shutting down the receiving
// side makes the connection's next read see end of file, so the library closes it. Doing it
// earlier would make the library take the client for gone and drop the answer.
void endConnectionIfAsked(const httplib::Request& raw, const httplib::Response&) {
  if (!std::exchange(closeAfterWrite, false)) return;
  if (const int fd = connectionSocket(raw); fd >= 0) ::shutdown(fd, SHUT_RD);
}

// The library matches routes as regular expressions: escape every special character.
std::string exactPattern(const std::string& path) {
  static constexpr std::string_view kSpecial = ".^$|()[]{}*+?\\";
  std::string pattern;
  for (const char c : path) {
    if (kSpecial.find(c) != std::string_view::npos) pattern.push_back('\\');
    pattern.push_back(c);
  }
  return pattern;
}

}  // namespace

namespace {
InFlight::InFlight(std::shared_ptr<Server::State> state) : state_(std::move(state)) {}
InFlight::~InFlight() {
  std::lock_guard lock(state_->mu);
  --state_->inFlight;
  state_->cv.notify_all();
}
}  // namespace

const std::string* ServerRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) return &value;
  }
  return nullptr;
}

std::optional<std::string> ServerRequest::queryParam(std::string_view name) const {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

void ServerResponse::text(int code, std::string_view message) {
  status = code;
  body = std::string(message) + "\n";
  contentType = "text/plain; charset=utf-8";
}

void ServerResponse::json(int code, std::string serialized) {
  status = code;
  body = std::move(serialized);
  body.push_back('\n');
  contentType = "application/json";
}

bool isLoopback(std::string_view address) {
  if (address.rfind("::ffff:", 0) == 0) address.remove_prefix(7);
  return address == "::1" || address.rfind("127.", 0) == 0;
}

Server::Server() : state_(std::make_shared<State>()) { state_->server = std::make_unique<httplib::Server>(); }

Server::Server(const TlsFiles& tls) : state_(std::make_shared<State>()) {
  state_->server = std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str());
}

Server::~Server() {
  close();
  // Handlers in flight may still use what their routes captured; wait for them.
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->inFlight == 0; });
}

void Server::setConnectionLimit(std::size_t limit) {
  std::lock_guard lock(state_->mu);
  state_->connectionLimit = std::max<std::size_t>(limit, 1);
}

void Server::fallback(Handler handler) { state_->fallback = std::move(handler); }

void Server::route(const std::string& path, Handler handler, std::size_t bodyLimit) {
  auto& svr = *state_->server;
  std::weak_ptr<State> weak = state_;
  auto shared = std::make_shared<Handler>(std::move(handler));

  auto invoke = [weak, shared](ServerRequest& request, const httplib::Request& raw, httplib::Response& res) {
    routeAnswered = true;
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mu);
      if (state->closed) {
        res.status = 503;
        closeAfterAnswer(res);
        return;
      }
      ++state->inFlight;
    }
    InFlight counted(state);
    request.method = raw.method;
    request.path = raw.path;
    request.rawPath = raw.target.substr(0, raw.target.find('?'));
    request.remoteAddr = raw.remote_addr;
    copyHeaders(raw.headers, request.headers);
    if (auto q = raw.target.find('?'); q != std::string::npos) request.query = raw.target.substr(q + 1);
    ServerResponse response;
    (*shared)(request, response);
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    if (!response.contentType.empty()) {
      res.set_content(response.body, response.contentType.c_str());
    } else if (!response.body.empty()) {
      res.set_content(response.body, "text/plain; charset=utf-8");
    }
    if (request.bodyTruncated || request.bodyReadFailed) closeAfterAnswer(res);
  };

  auto plain = [invoke, bodyLimit](const httplib::Request& raw, httplib::Response& res) {
    ServerRequest request;
    request.body = raw.body;
    if (request.body.size() > bodyLimit) {
      request.body.resize(bodyLimit);
      request.bodyTruncated = true;
    }
    invoke(request, raw, res);
    // The library reads no body for GET, HEAD or OPTIONS; one that was sent would be taken
    // for the next request on this connection.
    const bool unreadBody = raw.has_header("Transfer-Encoding") ||
                            (raw.has_header("Content-Length") && raw.get_header_value("Content-Length") != "0");
    if (unreadBody && raw.body.empty()) closeAfterAnswer(res);
  };
  auto streamed = [invoke, bodyLimit](const httplib::Request& raw, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    ServerRequest request;
    std::size_t discarded = 0;
    const bool complete = reader([&](const char* data, std::size_t length) {
      if (request.bodyTruncated) {
        discarded += length;
        return discarded <= kDiscardLimit;
      }
      const std::size_t room = bodyLimit - request.body.size();
      if (length > room) {
        request.body.append(data, room);
        request.bodyTruncated = true;
        discarded = length - room;
        return discarded <= kDiscardLimit;
      }
      request.body.append(data, length);
      return true;
    });
    if (!complete && !request.bodyTruncated) request.bodyReadFailed = true;
    invoke(request, raw, res);
  };

  const std::string pattern = exactPattern(path);
  svr.Get(pattern, plain);
  svr.Options(pattern, plain);
  svr.Post(pattern, httplib::Server::HandlerWithContentReader(streamed));
  svr.Put(pattern, httplib::Server::HandlerWithContentReader(streamed));
  svr.Patch(pattern, httplib::Server::HandlerWithContentReader(streamed));
  svr.Delete(pattern, httplib::Server::HandlerWithContentReader(streamed));
}

Result<int> Server::bind(const std::string& host, int port) {
  auto& svr = *state_->server;
  std::weak_ptr<State> weak = state_;
  svr.new_task_queue = [weak] { return new ConnectionThreads(weak); };
  svr.set_tcp_nodelay(true);
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_keep_alive_timeout(5);
  svr.set_logger(endConnectionIfAsked);
  svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    routeAnswered = false;
    closeAfterWrite = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.set_payload_max_length(kDefaultBodyLimit);
  svr.set_error_handler(httplib::Server::HandlerWithResponse([weak](const httplib::Request& raw, httplib::Response& res) {
    if (std::exchange(routeAnswered, false) || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    auto state = weak.lock();
    if (res.status == 404 && state && state->fallback) {
      {
        std::lock_guard lock(state->mu);
        if (state->closed) {
          res.status = 503;
          closeAfterAnswer(res);
          return httplib::Server::HandlerResponse::Handled;
        }
        ++state->inFlight;
      }
      InFlight counted(state);
      ServerRequest request;
      request.method = raw.method;
      request.path = raw.path;
      request.rawPath = raw.target.substr(0, raw.target.find('?'));
      request.body = raw.body;
      request.remoteAddr = raw.remote_addr;
      if (auto q = raw.target.find('?'); q != std::string::npos) request.query = raw.target.substr(q + 1);
      copyHeaders(raw.headers, request.headers);
      ServerResponse response;
      state->fallback(request, response);
      res.status = response.status;
      for (const auto& [name, value] : response.headers) res.set_header(name, value);
      res.set_content(response.body, response.contentType.empty() ? "text/plain; charset=utf-8" : response.contentType.c_str());
      return httplib::Server::HandlerResponse::Handled;
    }
    if (res.status == 404) {
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }));

  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = svr.bind_to_any_port(host);
    if (bound < 0) bound = 0;
  } else if (!svr.bind_to_port(host, port)) {
    bound = 0;
  }
  if (bound == 0) {
    std::string reason = errno != 0 ? std::strerror(errno) : "cannot bind";
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return fail("listen tcp {}:{}: bind: {}", host, port, reason);
  }
  state_->port = bound;
  return bound;
}

int Server::port() const { return state_->port; }

Result<void> Server::serve() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return {};
    state_->serving = true;
  }
  const bool ok = state_->server->listen_after_bind();
  std::lock_guard lock(state_->mu);
  state_->served = true;
  state_->cv.notify_all();
  if (!ok && !state_->closed) return fail("serving on port {} failed", state_->port);
  return {};
}

void Server::shutdown(std::chrono::milliseconds grace) {
  stopServing(grace);
  std::unique_lock lock(state_->mu);
  state_->cv.wait_for(lock, grace, [&] { return state_->inFlight == 0; });
}

void Server::close() { stopServing(std::chrono::milliseconds::zero()); }

void Server::stopServing(std::chrono::milliseconds grace) {
  {
    std::lock_guard lock(state_->mu);
    const bool already = state_->closed;
    state_->closed = true;
    state_->drainLimit = grace;
    state_->cv.notify_all();
    if (already || !state_->serving || state_->served) return;
  }
  // A stop() before listen has started is lost: wait until the server runs or has returned.
  while (!state_->server->is_running()) {
    {
      std::lock_guard lock(state_->mu);
      if (state_->served) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state_->server->stop();
}

}  // namespace talvo::http
