// The relay client against a fake relay: bodies, methods, headers and error texts.

#include "shell/relay.hpp"
#include "support/fake_relay.hpp"
#include "support/fake_server.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace talvo::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A loopback port that was free a moment ago and has no listener.
int closedPort() {
  // Binding to port 0 of the zeroed address makes the kernel pick a free port. getsockname reads
  // that port back, and closing without listening leaves connections to it refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { relay.start(); }
  testing::FakeRelay relay;
};

TEST_F(RelayTest, RegistrationBodiesKeepKeyOrderAndOmitEmptyParts) {
  // The arguments are repo, issue, branch and wakeup URL. An issue of 0 and an empty branch are
  // left out of the body, as the recorded keys show.
  ASSERT_TRUE(relayRegister(relay.url(), "o/r", 42, "", "http://10.0.0.5:19999/wakeup"));
  ASSERT_TRUE(relayRegister(relay.url(), "o/r", 0, "feature/x", "http://10.0.0.5:19999/wakeup"));
  ASSERT_TRUE(relayRegister(relay.url(), "o/r", 0, "", "http://10.0.0.5:18081/wakeup"));
  ASSERT_TRUE(relayDeregister(relay.url(), "o/r", 42, "", "http://10.0.0.5:19999/wakeup"));

  const auto calls = relay.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "POST");
  // Exact text is compared, so the key order repo, issue, branch, url and the absence of spaces
  // are both fixed.
  EXPECT_EQ(calls[0].body, R"({"repo":"o/r","issue":42,"url":"http://10.0.0.5:19999/wakeup"})");
  EXPECT_EQ(calls[0].contentType, "application/json");
  EXPECT_THAT(calls[1].keys, ElementsAre("repo", "branch", "url"));
  EXPECT_EQ(calls[1].branch, "feature/x");
  EXPECT_THAT(calls[2].keys, ElementsAre("repo", "url"));
  EXPECT_EQ(calls[3].method, "DELETE");
  EXPECT_EQ(calls[3].body, calls[0].body);
  // The DELETE with the same body withdrew the issue registration only.
  EXPECT_EQ(relay.registrations().size(), 2u);
}

TEST_F(RelayTest, MarshalledIssueIsAnIntegerNotAString) {
  // A negative issue is still written, so among the cases here only zero is dropped.
  EXPECT_EQ(marshalRegistration({"o/r", -3, "b", "u"}), R"({"repo":"o/r","issue":-3,"branch":"b","url":"u"})");
}

TEST_F(RelayTest, ErrorStatusQuotesTheBodyAsReceived) {
  // The body is quoted verbatim, with its leading blanks and newline, after "relay returned HTTP
  // <status>: ".
  relay.setAnswer(503, "  relay busy\n");
  auto result = relayRegister(relay.url(), "o/r", 1, "", "http://h/wakeup");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "relay returned HTTP 503:   relay busy\n");

  // 300 counts as an error while 299 passes, whatever its body says.
  relay.setAnswer(300, "");
  result = relayDeregister(relay.url(), "o/r", 1, "", "http://h/wakeup");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "relay returned HTTP 300: ");

  relay.setAnswer(299, "odd but fine");
  EXPECT_TRUE(relayRegister(relay.url(), "o/r", 1, "", "http://h/wakeup"));
}

TEST_F(RelayTest, TransportErrorIsReturnedUnchanged) {
  const std::string base = "http://127.0.0.1:" + std::to_string(closedPort());
  // A connection failure is reported with the method spelled "Post" and the quoted URL, without
  // the "relay returned" wording.
  auto result = relayCall("POST", base + "/register", "o/r", 0, "", "http://h/wakeup");
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), StartsWith("Post \"" + base + "/register\": "));
  EXPECT_THAT(result.error().message(), ::testing::Not(HasSubstr("relay returned")));
}

TEST_F(RelayTest, FakeRelayDeliversToLoopbackOnTheRegisteredPortAndPath) {
  testing::FakeServer listener;
  listener.on("/wakeup", testing::CannedResponse{200, "ok"});
  listener.start();
  const std::string registered = "http://192.0.2.10:" + std::to_string(listener.port()) + "/wakeup";
  ASSERT_TRUE(relayRegister(relay.url(), "o/r", 7, "", registered));
  ASSERT_TRUE(relayRegister(relay.url(), "o/other", 0, "", registered));

  // Only the "o/r" issue 7 registration matches, so the "o/other" one adds no delivery.
  auto deliveries = relay.deliver(R"({"event":"issue_comment"})", "o/r", 7);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].sentTo, "http://127.0.0.1:" + std::to_string(listener.port()) + "/wakeup");
  EXPECT_EQ(deliveries[0].status, 200);
  ASSERT_EQ(listener.requestsTo("/wakeup").size(), 1u);
  EXPECT_EQ(listener.requestsTo("/wakeup")[0].body, R"({"event":"issue_comment"})");

  EXPECT_TRUE(relay.deliver("{}", "o/r", 8).empty());  // another issue: no match
}

}  // namespace
}  // namespace talvo::shell
