/*
 * Tests http::Server end to end. Running binds a free loopback port, runs serve() on a background
 * thread, and closes and joins it on destruction. Gate lets handlers block until the test opens it
 * and counts how many have arrived, so a test knows requests are inside handlers before acting.
 * Requests go through http::Client or through RawConnection when exact bytes or connection reuse
 * matter. The cases cover exact routing, fallback, request parts, loopback checks, concurrency,
 * body limits, bind errors, close and shutdown, and destruction with open connections.
 */
#include "common/http_server.hpp"

#include "common/http_client.hpp"
#include "raw_connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http = talvo::http;
using talvo::testing::RawConnection;
using talvo::testing::statusOf;

namespace {

// A gate that handlers wait at until the test opens it; counts the waiters.
class Gate {
 public:
  // Each waiter is counted and announced before it blocks, so awaitWaiters wakes as soon as the
  // count is reached. The one condition variable serves both waits.
  void wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Once open, every waiter, current or later, passes at once.
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns once at least count handlers have reached wait(). Call it before open() to be sure
  // they are blocked inside.
  void awaitWaiters(int count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// A server on 127.0.0.1:<free port> serving on a background thread; closed and joined on
// destruction.
class Running {
 public:
  // Port 0 lets the system choose a free port, which is stored for url(). The constructor throws
  // because it cannot return a Result. serve()'s result is kept in served_.
  explicit Running(std::unique_ptr<http::Server> server) : server_(std::move(server)) {
    auto bound = server_->bind("127.0.0.1", 0);
    if (!bound) throw std::runtime_error(bound.error().message());
    port_ = *bound;
    thread_ = std::thread([this] { served_ = server_->serve(); });
  }
  ~Running() { stop(); }
  // The joinable check lets stop run twice, for example explicitly and then from the destructor.
  // close() must come before join, or serve() would never return.
  void stop() {
    if (!thread_.joinable()) return;
    server_->close();
    thread_.join();
  }
  http::Server& server() { return *server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  std::unique_ptr<http::Server> server_;
  int port_ = 0;
  std::thread thread_;
  talvo::Result<void> served_;
};

// Builds a new client per call, with the given total timeout.
http::Response mustSend(const http::Request& request, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto response = http::Client(timeout).send(request);
  if (!response) ADD_FAILURE() << response.error().message();
  return response ? *response : http::Response{};
}

// The server does not filter methods itself: every method reaches the handler, which picks 405 or
// 200. seen proves this by recording each method with its body.
TEST(HttpServer, EveryMethodReachesTheHandlerWhichChoosesTheStatus) {
  auto server = std::make_unique<http::Server>();
  std::mutex mu;
  std::vector<std::string> seen;
  server->route("/slot/free", [&](const http::ServerRequest& request, http::ServerResponse& response) {
    {
      std::lock_guard lock(mu);
      seen.push_back(request.method + " " + request.body);
    }
    if (request.method != "POST") return response.text(405, "method not allowed");
    response.json(200, R"({"ok":true})");
  });
  Running running(std::move(server));

  struct Case {
    std::string method;
    std::optional<std::string> body;
    long status;
  };
  const std::vector<Case> cases = {
      {"GET", std::nullopt, 405},   {"HEAD", std::nullopt, 405}, {"POST", "{\"slot\":\"s\"}", 200},
      {"PUT", "put body", 405},     {"PATCH", "patch", 405},     {"DELETE", "delete body", 405},
      {"OPTIONS", std::nullopt, 405},
  };
  for (const auto& c : cases) {
    http::Request request{.method = c.method, .url = running.url("/slot/free"), .body = c.body};
    const auto response = mustSend(request);
    EXPECT_EQ(response.status, c.status) << c.method;
    // json() sets application/json and adds a trailing newline. HEAD bodies are skipped because
    // HEAD responses carry none.
    if (c.method == "POST") {
      EXPECT_EQ(response.body, "{\"ok\":true}\n");
      ASSERT_NE(response.header("content-type"), nullptr);
      EXPECT_EQ(*response.header("content-type"), "application/json");
    } else if (c.method != "HEAD") {
      EXPECT_EQ(response.body, "method not allowed\n") << c.method;
    }
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET ", "HEAD ", "POST {\"slot\":\"s\"}", "PUT put body", "PATCH patch",
                                            "DELETE delete body", "OPTIONS "}));
}

TEST(HttpServer, PathsMatchExactlyAndRequestPartsArrive) {
  auto server = std::make_unique<http::Server>();
  http::ServerRequest last;
  std::mutex mu;
  server->route("/slots", [&](const http::ServerRequest& request, http::ServerResponse& response) {
    std::lock_guard lock(mu);
    last = request;
    response.text(200, "slots");
  });
  server->route("/a.b", [](const http::ServerRequest&, http::ServerResponse& response) { response.text(200, "dot"); });
  Running running(std::move(server));

  // Matching is exact: no trailing slash, no prefix, case-sensitive, and "." is literal. Unmatched
  // paths get the default "404 page not found\n".
  for (const char* path : {"/slots/", "/slot", "/", "/slots/x", "/aXb", "/SLOTS"}) {
    const auto response = mustSend({.url = running.url(path)});
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(response.body, "404 page not found\n") << path;
  }
  EXPECT_EQ(mustSend({.url = running.url("/a.b")}).body, "dot\n");

  // query keeps the raw encoded text while queryParam decodes "%20" to a space, and an absent key
  // gives nullopt. Header lookup ignores case, and the client's address counts as loopback.
  const auto response =
      mustSend({.url = running.url("/slots?name=talvo-slot-1&x=a%20b"), .headers = {{"X-Custom", "v1"}}});
  EXPECT_EQ(response.status, 200);
  std::lock_guard lock(mu);
  EXPECT_EQ(last.path, "/slots");
  EXPECT_EQ(last.query, "name=talvo-slot-1&x=a%20b");
  EXPECT_EQ(last.queryParam("x"), "a b");
  EXPECT_EQ(last.queryParam("missing"), std::nullopt);
  ASSERT_NE(last.header("x-custom"), nullptr);
  EXPECT_EQ(*last.header("x-custom"), "v1");
  EXPECT_TRUE(http::isLoopback(last.remoteAddr)) << last.remoteAddr;
}

// A routed handler that sets only status 404 sends an empty body and never reaches the fallback.
// The fallback sees the path and query of unrouted requests.
TEST(HttpServer, FallbackAnswersOnlyUnroutedPaths) {
  auto server = std::make_unique<http::Server>();
  std::atomic<int> fallbacks{0};
  server->route("/gone", [](const http::ServerRequest&, http::ServerResponse& response) { response.status = 404; });
  server->fallback([&](const http::ServerRequest& request, http::ServerResponse& response) {
    ++fallbacks;
    response.headers.push_back({"X-Fallback", request.query});
    response.text(418, "fallback " + request.path);
  });
  Running running(std::move(server));

  const auto routed = mustSend({.url = running.url("/gone")});
  EXPECT_EQ(routed.status, 404);
  EXPECT_EQ(routed.body, "");
  EXPECT_EQ(fallbacks, 0);

  const auto other = mustSend({.url = running.url("/elsewhere?a=1")});
  EXPECT_EQ(other.status, 418);
  EXPECT_EQ(other.body, "fallback /elsewhere\n");
  ASSERT_NE(other.header("x-fallback"), nullptr);
  EXPECT_EQ(*other.header("x-fallback"), "a=1");
  EXPECT_EQ(fallbacks, 1);
}

// Accepts addresses in 127/8, ::1 and the IPv4-mapped loopback. Rejects other addresses, the empty
// string, a prefix look-alike and link-local.
TEST(HttpServer, IsLoopback) {
  for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(http::isLoopback(address));
  for (const char* address : {"10.0.0.1", "::ffff:10.0.0.1", "", "1127.0.0.1", "fe80::1"}) {
    EXPECT_FALSE(http::isLoopback(address)) << address;
  }
}

// All ten slow handlers are held at the gate before /fast is sent. A server that handled fewer
// requests at once would leave /fast waiting for a gate opened only afterwards, and the test would
// hang.
TEST(HttpServer, SlowHandlersDoNotHoldUpOtherRequests) {
  constexpr int kSlow = 10;  // more than a small worker pool would have
  auto server = std::make_unique<http::Server>();
  Gate gate;
  server->route("/slow", [&](const http::ServerRequest&, http::ServerResponse& response) {
    gate.wait();
    response.text(200, "slow");
  });
  server->route("/fast", [](const http::ServerRequest&, http::ServerResponse& response) { response.text(200, "fast"); });
  Running running(std::move(server));

  std::vector<std::future<http::Response>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::async(std::launch::async, [&] { return mustSend({.url = running.url("/slow")}); }));
  }
  gate.awaitWaiters(kSlow);
  EXPECT_EQ(mustSend({.url = running.url("/fast")}).body, "fast\n");  // while every slow one still waits
  gate.open();
  for (auto& f : slow) EXPECT_EQ(f.get().body, "slow\n");
}

// Twelve connections each complete one request and then sit idle with keep-alive. A new request
// must be answered at once, and every idle connection must still work afterwards.
TEST(HttpServer, IdleKeepAliveConnectionsDoNotHoldUpNewRequests) {
  auto server = std::make_unique<http::Server>();
  server->route("/x", [](const http::ServerRequest&, http::ServerResponse& response) { response.text(200, "x"); });
  Running running(std::move(server));

  std::vector<std::unique_ptr<RawConnection>> idle;
  const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 12; ++i) {
    idle.push_back(std::make_unique<RawConnection>(running.port()));
    ASSERT_TRUE(idle.back()->send(request));
    ASSERT_EQ(statusOf(idle.back()->readResponse()), 200);
  }
  EXPECT_EQ(mustSend({.url = running.url("/x")}).status, 200);
  // The new request did not wait for idle connections to time out: they are all still open.
  for (auto& connection : idle) {
    ASSERT_TRUE(connection->send(request));
    EXPECT_EQ(statusOf(connection->readResponse()), 200);
  }
}

// The third route argument sets a 65536-byte body limit. A 70000-byte body reaches the handler cut
// to 65536 with bodyTruncated set, and the server then closes the connection.
TEST(HttpServer, BodyLimitTruncatesAndClosesTheConnection) {
  auto server = std::make_unique<http::Server>();
  std::mutex mu;
  std::vector<std::pair<std::size_t, bool>> seen;
  server->route(
      "/wakeup",
      [&](const http::ServerRequest& request, http::ServerResponse& response) {
        {
          std::lock_guard lock(mu);
          seen.emplace_back(request.body.size(), request.bodyTruncated);
        }
        response.text(request.bodyTruncated ? 413 : 200, request.bodyTruncated ? "too large" : "ok");
      },
      65536);
  Running running(std::move(server));

  const std::string body(70000, 'x');
  RawConnection connection(running.port());
  ASSERT_TRUE(connection.send("POST /wakeup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 70000\r\n\r\n"));
  connection.send(body);  // the server may close before reading all of it
  const std::string response = connection.readResponse();
  EXPECT_EQ(statusOf(response), 413) << response;
  EXPECT_NE(response.find("too large\n"), std::string::npos);
  EXPECT_TRUE(connection.closedByPeer());

  // Chunked bodies are limited the same way; a body at the limit is whole.
  RawConnection chunked(running.port());
  std::string chunks;
  // Ten chunks of 7000 bytes each total 70000, again over the 65536 limit.
  for (int i = 0; i < 10; ++i) chunks += "1b58\r\n" + std::string(7000, 'y') + "\r\n";
  chunks += "0\r\n\r\n";
  chunked.send("POST /wakeup HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks);
  EXPECT_EQ(statusOf(chunked.readResponse()), 413);
  EXPECT_TRUE(chunked.closedByPeer());

  // A body of exactly 65536 bytes is delivered whole with bodyTruncated false.
  EXPECT_EQ(mustSend({.method = "POST", .url = running.url("/wakeup"), .body = std::string(65536, 'z')}).status, 200);
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::size_t{65536}, true));
  EXPECT_EQ(seen[1], std::make_pair(std::size_t{65536}, true));
  EXPECT_EQ(seen[2], std::make_pair(std::size_t{65536}, false));
}

// Port 0 picks a free port, and port() reports it. Binding a second server to that port fails with
// the listen/bind message form.
TEST(HttpServer, BindReportsATakenPortAndPicksAFreeOne) {
  http::Server first;
  auto port = first.bind("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().message();
  EXPECT_GT(*port, 0);
  EXPECT_EQ(first.port(), *port);

  http::Server second;
  auto taken = second.bind("127.0.0.1", *port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "listen tcp 127.0.0.1:" + std::to_string(*port) + ": bind: address already in use");
}

// close() before serve() makes serve return success at once. In the loop, odd rounds yield so
// close lands at varying points of serve starting up. The last block checks that shutdown followed
// by stop returns cleanly.
TEST(HttpServer, CloseEndsServeAtAnyMoment) {
  // close() before serve(): serve returns at once.
  {
    http::Server server;
    ASSERT_TRUE(server.bind("127.0.0.1", 0));
    server.close();
    EXPECT_TRUE(server.serve());
  }
  // close() racing with serve() starting, and close() once serving.
  for (int i = 0; i < 20; ++i) {
    http::Server server;
    ASSERT_TRUE(server.bind("127.0.0.1", 0));
    std::thread serving([&] { EXPECT_TRUE(server.serve()); });
    if (i % 2 == 1) std::this_thread::yield();
    server.close();
    serving.join();
  }
  {
    Running running(std::make_unique<http::Server>());
    EXPECT_EQ(mustSend({.url = running.url("/x")}).status, 404);
    running.server().shutdown(std::chrono::seconds(5));
    running.stop();
  }
}

// shutdown must wait for the request inside the handler. handlerDone is read only after shutdown
// returns, so false would mean it did not wait.
TEST(HttpServer, ShutdownLetsARequestInFlightFinish) {
  auto server = std::make_unique<http::Server>();
  Gate gate;
  std::atomic<bool> handlerDone{false};
  server->route("/work", [&](const http::ServerRequest&, http::ServerResponse& response) {
    gate.wait();
    response.text(200, "done");
    handlerDone = true;
  });
  Running running(std::move(server));

  auto inFlight = std::async(std::launch::async, [&] { return mustSend({.url = running.url("/work")}); });
  gate.awaitWaiters(1);
  auto shutdown = std::async(std::launch::async, [&] {
    running.server().shutdown(std::chrono::seconds(30));
    return handlerDone.load();
  });
  // New connections are refused once the listener is closed.
  talvo::Result<http::Response> refused = http::Response{};
  for (int i = 0; i < 1000 && refused; ++i) {
    refused = http::Client(std::chrono::seconds(30)).send({.url = running.url("/work2")});
    if (refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(refused);
  // The gate opens only after refusal is seen, so the in-flight request is still running during
  // the shutdown.
  gate.open();
  EXPECT_TRUE(shutdown.get()) << "shutdown returned before the request in flight finished";
  const auto response = inFlight.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "done\n");
  running.stop();
}

TEST(HttpServer, DestroyingWithIdleConnectionsNeitherHangsNorCallsHandlersLater) {
  // Handlers hold a shared_ptr copy, so the counter stays valid even if a handler ran after this
  // scope ended.
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::vector<std::unique_ptr<RawConnection>> idle;
  const std::string request = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string unknown = "GET /unknown HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    auto server = std::make_unique<http::Server>();
    server->route("/x", [calls](const http::ServerRequest&, http::ServerResponse& response) {
      ++*calls;
      response.text(200, "x");
    });
    server->fallback([calls](const http::ServerRequest&, http::ServerResponse& response) {
      ++*calls;
      response.text(404, "nothing here");
    });
    Running running(std::move(server));
    for (int i = 0; i < 3; ++i) {
      idle.push_back(std::make_unique<RawConnection>(running.port()));
      ASSERT_TRUE(idle.back()->send(i == 0 ? unknown : request));
      // A non-zero status means a response came back. The first connection goes through the
      // fallback and the others through /x, for three handler calls in all.
      ASSERT_NE(statusOf(idle.back()->readResponse()), 0);
    }
    EXPECT_EQ(*calls, 3);
  }
  // The server is gone; its idle connections must not reach the handlers any more.
  for (std::size_t i = 0; i < idle.size(); ++i) {
    // After destruction, a send on an idle connection may fail, get no reply, or get 503. Either
    // way calls must stay at 3.
    if (idle[i]->send(i == 0 ? unknown : request)) {
      const std::string response = idle[i]->readResponse();
      EXPECT_TRUE(response.empty() || statusOf(response) == 503) << response;
    }
  }
  EXPECT_EQ(*calls, 3);
}

}  // namespace
