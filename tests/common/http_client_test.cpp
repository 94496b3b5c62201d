/*
 * Tests http::Client against a FakeServer. send returns a Result of Response: an HTTP error status
 * is a normal response, and only transport problems become errors. Failure messages start with the
 * method name in capitalized form and the quoted URL. The cases cover methods, headers and bodies,
 * authorization helpers, timeouts, trust chosen through SSL_CERT_FILE, one client shared across
 * threads, and the two escaping helpers.
 */
#include "common/http_client.hpp"

#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http = talvo::http;
using talvo::testing::FakeServer;

namespace {

// On failure this records a non-fatal error and returns an empty Response, so the test goes on and
// fails again on the fields it compares.
http::Response mustSend(const http::Client& client, const http::Request& request) {
  auto response = client.send(request);
  if (!response) ADD_FAILURE() << response.error().message();
  return response ? *response : http::Response{};
}

class HttpClient : public ::testing::Test {
 protected:
  // Routes are registered before start. /echo returns the request method in X-Method and the body
  // through text(), which appends a newline: "put" comes back as "put\n".
  void SetUp() override {
    server_.on("/echo", [](const http::ServerRequest& request, http::ServerResponse& response) {
      response.headers.push_back({"X-Method", request.method});
      response.text(200, request.body);
    });
    server_.on("/missing", talvo::testing::CannedResponse{404, "{\"message\":\"not found\"}"});
    server_.on("/broken", talvo::testing::CannedResponse{502, "upstream down", "text/plain"});
    server_.start();
  }
  std::string url(const std::string& path) const { return server_.url() + path; }

  FakeServer server_;
  // A 30-second total timeout for every request this client sends.
  http::Client client_{std::chrono::seconds(30)};
};

TEST_F(HttpClient, SendsMethodsHeadersAndBodies) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  // Covers each method with and without a body, including POST with none and DELETE with one.
  for (const auto& c : std::vector<Case>{{"GET", std::nullopt},
                                          {"POST", "{\"a\":1}"},
                                          {"POST", std::nullopt},
                                          {"PUT", "put"},
                                          {"PATCH", "patch"},
                                          {"DELETE", std::nullopt},
                                          {"DELETE", "delete body"}}) {
    // Clearing recorded requests lets requestsTo see only this iteration's call.
    server_.clear();
    const auto response =
        mustSend(client_, {.method = c.method, .url = url("/echo?q=1"), .headers = {{"X-Trace", "t-1"}}, .body = c.body});
    EXPECT_EQ(response.status, 200) << c.method;
    EXPECT_EQ(response.body, c.body.value_or("") + "\n") << c.method;
    // Response header lookup ignores case: lower-case and upper-case names find the same header.
    ASSERT_NE(response.header("x-method"), nullptr);
    EXPECT_EQ(*response.header("X-METHOD"), c.method);
    const auto requests = server_.requestsTo("/echo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].query, "q=1");
    EXPECT_EQ(requests[0].body, c.body.value_or(""));
    EXPECT_EQ(requests[0].header("X-Trace"), "t-1");
    // A body carries no content type unless the caller gives one.
    EXPECT_EQ(requests[0].header("Content-Type"), "") << c.method;
    // No Expect header is sent, so a body goes out at once without waiting for a 100-continue.
    EXPECT_EQ(requests[0].header("Expect"), "");
  }

  // A GET may carry a body too (the server here does not read it, and ends the connection).
  server_.clear();
  mustSend(client_, {.method = "GET", .url = url("/echo"), .body = "get body"});
  auto gets = server_.requestsTo("/echo");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].method, "GET");
  // Content-Length 8 matches the 8 bytes of "get body".
  EXPECT_EQ(gets[0].header("Content-Length"), "8");

  server_.clear();
  mustSend(client_, {.method = "POST",
                     .url = url("/echo"),
                     .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                     .body = "{}"});
  const auto requests = server_.requestsTo("/echo");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");

  // HEAD gets an empty body even though the handler writes one.
  const auto head = mustSend(client_, {.method = "HEAD", .url = url("/echo")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST_F(HttpClient, AuthorizationForms) {
  EXPECT_EQ(http::bearer("abc"), "Bearer abc");
  EXPECT_EQ(http::tokenAuth("abc"), "token abc");
  mustSend(client_, {.url = url("/echo"), .headers = {{"Authorization", http::bearer("b-1")}}});
  mustSend(client_, {.url = url("/echo"), .headers = {{"Authorization", http::tokenAuth("t-1")}}});
  // The username and password, including the colon in "p:ss", are encoded by the client into a
  // Basic header.
  mustSend(client_, {.url = url("/echo"), .basicAuth = std::make_pair(std::string("admin"), std::string("p:ss"))});
  const auto requests = server_.requestsTo("/echo");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer b-1");
  EXPECT_EQ(requests[1].header("Authorization"), "token t-1");
  EXPECT_EQ(requests[2].header("Authorization"), "Basic YWRtaW46cDpzcw==");
}

// 404 and 502 come back as successful sends with the body unchanged; canned bodies gain no
// newline.
TEST_F(HttpClient, ErrorStatusesAreAnswersNotFailures) {
  auto missing = mustSend(client_, {.url = url("/missing")});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"message\":\"not found\"}");
  auto broken = mustSend(client_, {.method = "POST", .url = url("/broken"), .body = "x"});
  EXPECT_EQ(broken.status, 502);
  EXPECT_EQ(broken.body, "upstream down");
}

TEST(HttpClientErrors, TransportFailuresNameMethodAndUrl) {
  // Nothing listens on loopback port 1, so the connection is refused. rfind(prefix, 0) == 0 checks
  // that the message starts with the method and the quoted URL.
  auto refused = http::Client().send({.method = "POST", .url = "http://127.0.0.1:1/x", .body = "{}"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message().rfind("Post \"http://127.0.0.1:1/x\": ", 0), 0u) << refused.error().message();

  // An unparsable URL fails with the same "Method \"url\": " prefix.
  auto malformed = http::Client().send({.method = "DELETE", .url = "not a url"});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message().rfind("Delete \"not a url\": ", 0), 0u) << malformed.error().message();
}

// The handler blocks for up to 30 seconds while the client allows 300 ms. After send returns, the
// handler is released so the server can finish and be destroyed without waiting out the 30
// seconds.
TEST(HttpClientErrors, TotalTimeoutFires) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  FakeServer server;
  server.on("/slow", [&](const http::ServerRequest&, http::ServerResponse& response) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    response.text(200, "late");
  });
  server.start();
  auto result = http::Client(std::chrono::milliseconds(300)).send({.url = server.url() + "/slow"});
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(result);
  const std::string& message = result.error().message();
  EXPECT_EQ(message.rfind("Get \"" + server.url() + "/slow\": ", 0), 0u) << message;
  EXPECT_NE(message.find("timed out"), std::string::npos) << message;
}

// Without SSL_CERT_FILE the self-signed test certificate is rejected, and the message mentions
// "certificate". With it pointing at the test CA, the same request succeeds.
TEST(HttpClientErrors, HttpsTrustsTheCertificateFileGiven) {
  const auto& certificates = talvo::testing::testCertificates();
  FakeServer server(certificates.server);
  server.on("/tls", talvo::testing::CannedResponse{200, "secure"});
  server.start();
  const http::Request request{.url = server.url() + "/tls"};

  const char* previous = std::getenv("SSL_CERT_FILE");
  const std::string saved = previous ? previous : "";
  ::unsetenv("SSL_CERT_FILE");
  auto untrusted = http::Client(std::chrono::seconds(30)).send(request);
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message().find("certificate"), std::string::npos) << untrusted.error().message();

  ::setenv("SSL_CERT_FILE", certificates.caFile.c_str(), 1);
  auto trusted = http::Client(std::chrono::seconds(30)).send(request);
  // The previous value is restored before the ASSERT, so a failing assertion cannot leave the
  // environment changed for later tests.
  if (previous) {
    ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->body, "secure");
}

// One client is shared by 4 threads making 50 calls each. Every body is unique, such as "2-17", so
// a crossed or mixed-up reply fails the equality. Each thread writes only its own good slot, so no
// lock is needed.
TEST_F(HttpClient, ReusesHandlesAcrossCallsAndThreads) {
  constexpr int kThreads = 4;
  constexpr int kCalls = 50;
  std::vector<std::thread> threads;
  std::vector<int> good(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const std::string body = std::to_string(t) + "-" + std::to_string(i);
        auto response = client_.send({.method = "POST", .url = url("/echo"), .body = body});
        if (response && response->status == 200 && response->body == body + "\n") ++good[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kCalls) << "thread " << t;
}

// queryEscape turns a space into "+", encodes "&", "=" and "/", keeps "~", and percent-encodes
// each UTF-8 byte of é. pathEscape uses "%20", encodes "/" and "?", and keeps "&", "=", "@", ":",
// "+" and "$".
TEST(HttpEscape, QueryAndPath) {
  EXPECT_EQ(http::queryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(http::pathEscape("a b/c?d&e=f@g:h+$é"), "a%20b%2Fc%3Fd&e=f@g:h+$%C3%A9");
}

}  // namespace
