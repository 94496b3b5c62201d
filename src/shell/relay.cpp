/*
 * Sends slot listener registrations to the webhook relay. marshalRegistration builds the JSON
 * body, and relayCall sends it with the given HTTP method under the kRelayTimeout bound.
 * relayRegister and relayDeregister differ only in using POST or DELETE against the same
 * "/register" path. A transport error, or any status of 300 and above, becomes a failure.
 */
#include "shell/relay.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"

namespace talvo::shell {

std::string marshalRegistration(const agentRegistration& registration) {
  json::Ordered body = json::Ordered::object();
  body["repo"] = registration.Repo;
  // The issue and branch keys appear only when set, while repo and url are written even when
  // empty.
  json::putIfNotZero(body, "issue", registration.Issue);
  json::putIfNotEmpty(body, "branch", registration.Branch);
  body["url"] = registration.URL;
  return json::dump(body);
}

Result<void> relayCall(const std::string& method, const std::string& registerURL, const std::string& repo,
                       std::int64_t issue, const std::string& branch, const std::string& url) {
  http::Request request;
  request.method = method;
  request.url = registerURL;
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = marshalRegistration(agentRegistration{repo, issue, branch, url});

  const http::Client client(kRelayTimeout);
  auto response = client.send(request);
  if (!response) return fail(response.error());
  // The relay's response body is included in the message so the caller sees why the relay refused.
  if (response->status >= 300) return fail("relay returned HTTP {}: {}", response->status, response->body);
  return {};
}

Result<void> relayRegister(const std::string& relayBaseURL, const std::string& repo, std::int64_t issue,
                           const std::string& branch, const std::string& url) {
  return relayCall("POST", relayBaseURL + "/register", repo, issue, branch, url);
}

Result<void> relayDeregister(const std::string& relayBaseURL, const std::string& repo, std::int64_t issue,
                             const std::string& branch, const std::string& url) {
  return relayCall("DELETE", relayBaseURL + "/register", repo, issue, branch, url);
}

}  // namespace talvo::shell
