#include "common/http_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <regex>
#include <sys/socket.h>
#include <thread>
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

std::string exactPattern(const std::string& path) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(path, special, R"(\$&)");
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
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mu);
      if (state->closed) {
        res.status = 503;
        res.set_header("Connection", "close");
        return;
      }
      ++state->inFlight;
    }
    request.method = raw.method;
    request.path = raw.path;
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
    if (request.bodyTruncated || request.bodyReadFailed) res.set_header("Connection", "close");
    std::lock_guard lock(state->mu);
    --state->inFlight;
    state->cv.notify_all();
  };

  auto plain = [invoke, bodyLimit](const httplib::Request& raw, httplib::Response& res) {
    ServerRequest request;
    request.body = raw.body;
    if (request.body.size() > bodyLimit) {
      request.body.resize(bodyLimit);
      request.bodyTruncated = true;
    }
    invoke(request, raw, res);
  };
  auto streamed = [invoke, bodyLimit](const httplib::Request& raw, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    ServerRequest request;
    const bool complete = reader([&](const char* data, std::size_t length) {
      const std::size_t room = bodyLimit - request.body.size();
      if (length > room) {
        request.body.append(data, room);
        request.bodyTruncated = true;
        return false;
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
  svr.set_payload_max_length(kDefaultBodyLimit);
  svr.set_error_handler(httplib::Server::HandlerWithResponse([weak](const httplib::Request& raw, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    auto state = weak.lock();
    if (res.status == 404 && state && state->fallback) {
      ServerRequest request;
      request.method = raw.method;
      request.path = raw.path;
      request.body = raw.body;
      request.remoteAddr = raw.remote_addr;
      copyHeaders(raw.headers, request.headers);
      ServerResponse response;
      state->fallback(request, response);
      res.status = response.status;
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

void Server::shutdown(std::chrono::milliseconds grace) { stopServing(grace); }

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
