#include "dispatcher/commenter.hpp"

#include "common/json.hpp"
#include "dispatcher/text.hpp"

namespace talvo::dispatcher {

Result<void> HTTPCommenter::PostComment(const std::string& repo, std::int64_t issue, const std::string& body) {
  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/api/v1/repos/{}/issues/{}/comments", BaseURL, repo, issue);
  json::Value payload = json::Value::object();
  payload["body"] = body;
  request.body = json::dump(payload);
  // An empty value keeps the client library from adding an Accept header of its own.
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", http::tokenAuth(Token)}, {"Accept", ""}};
  auto response = Client->send(request);
  if (!response) return fail(response.error());
  if (response->status < 300) return {};
  return fail("Forgejo returned HTTP {}: {}", response->status, trimSpace(response->body));
}

}  // namespace talvo::dispatcher
