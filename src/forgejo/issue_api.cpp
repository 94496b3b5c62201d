/*
 * Wraps the Forgejo REST calls for issues and their comments. Each call builds a path under
 * repos/<repo>/issues/<n> and passes it to exchange, which handles authentication, the status
 * check and JSON parsing. The wanted members are then read with json::Reader, and decoding errors
 * get the prefix "parsing response". Issues and comments share readUserLogin for the nested author
 * and readTime for created_at.
 */
#include "forgejo/issue_api.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "forgejo/request_url.hpp"
#include "forgejo/time_member.hpp"
#include "shell/unicode_space.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace talvo::forgejo {
namespace {

// Sends one API request and returns the decoded answer of a status below 300.
Result<json::Value> exchange(const std::string& method, const std::string& host, const std::string& path,
                             const std::string& token, const std::optional<std::string>& body) {
  auto url = apiURL(host, path);
  if (!url) return fail(url.error());
  http::Request request;
  request.method = method;
  request.url = *url;
  // Every request carries the token. The JSON content type is added only when there is a body, and
  // in this file only postComment sends one.
  request.headers.emplace_back("Authorization", http::tokenAuth(token));
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *body;
  }
  request.headers.emplace_back("Accept", "application/json");
  // A fresh client without time-out for every request.
  auto response = http::Client().send(request);
  if (!response) return fail(response.error());
  // Any status of 300 or more becomes an error that quotes the trimmed response body.
  if (response->status >= 300) {
    return fail("Forgejo returned HTTP {}: {}", response->status, shell::trimSpace(response->body));
  }
  auto decoded = json::parse(response->body);
  if (!decoded) return fail("parsing response: {}", decoded.error());
  return decoded;
}

// The "login" of a nested "user" object.
Result<void> readUserLogin(const json::Value& object, std::string& login, std::string_view what) {
  // An absent user member leaves login as it was (empty in a fresh struct) and is not an error. A
  // present one must yield a readable login.
  std::optional<json::Value> user;
  json::Reader reader(object, what);
  reader.raw("user", user);
  if (auto ok = reader.result(); !ok) return ok;
  if (!user) return {};
  json::Reader userReader(*user, "user");
  userReader.field("login", login);
  return userReader.result();
}

Result<issueComment> decodeComment(const json::Value& item) {
  issueComment comment;
  json::Reader reader(item, "comment");
  // The id and body are read first. The author and creation time are read separately, and each of
  // them may be absent without an error.
  reader.field("id", comment.ID).field("body", comment.Body);
  if (auto ok = reader.result(); !ok) return fail(ok.error());
  if (auto ok = readUserLogin(item, comment.UserLogin, "comment"); !ok) return fail(ok.error());
  if (auto ok = readTime(item, "created_at", comment.CreatedAt, "comment"); !ok) return fail(ok.error());
  return comment;
}

std::string issuePath(const std::string& repo, std::int64_t issue) {
  return fmt::format("repos/{}/issues/{}", repo, issue);
}

}  // namespace

Result<std::int64_t> postComment(const std::string& host, const std::string& repo, std::int64_t issue,
                                 const std::string& body, const std::string& token) {
  // An ordered object makes the request body exactly {"body": ...}.
  json::Ordered request = json::Ordered::object();
  request["body"] = body;
  auto answer = exchange("POST", host, issuePath(repo, issue) + "/comments", token, json::dump(request));
  if (!answer) return fail(answer.error());
  // Only the id of the created comment is read back; the rest of the answer is ignored.
  std::int64_t id = 0;
  json::Reader reader(*answer, "comment");
  reader.field("id", id);
  if (auto ok = reader.result(); !ok) return fail("parsing response: {}", ok.error());
  return id;
}

Result<issueResponse> getIssue(const std::string& host, const std::string& repo, std::int64_t issue,
                               const std::string& token) {
  auto answer = exchange("GET", host, issuePath(repo, issue), token, std::nullopt);
  if (!answer) return fail(answer.error());
  issueResponse result;
  json::Reader reader(*answer, "issue");
  reader.field("number", result.Number)
      .field("title", result.Title)
      .field("state", result.State)
      .field("body", result.Body)
      .field("html_url", result.HTMLURL);
  if (auto ok = reader.result(); !ok) return fail("parsing response: {}", ok.error());
  // Failures in the author and time get the same prefix as the member reads above.
  if (auto ok = readUserLogin(*answer, result.UserLogin, "issue"); !ok) return fail("parsing response: {}", ok.error());
  if (auto ok = readTime(*answer, "created_at", result.CreatedAt, "issue"); !ok) {
    return fail("parsing response: {}", ok.error());
  }
  return result;
}

Result<std::vector<issueComment>> getIssueComments(const std::string& host, const std::string& repo,
                                                   std::int64_t issue, const std::string& token) {
  // The limit of 50 asks for a single page. No further pages are requested, so comments past the
  // first 50 are not fetched.
  auto answer = exchange("GET", host, issuePath(repo, issue) + "/comments?limit=50", token, std::nullopt);
  if (!answer) return fail(answer.error());
  std::vector<issueComment> comments;
  // A JSON null answer is treated as no comments. Any other value that is not an array is refused.
  if (answer->is_null()) return comments;
  if (!answer->is_array()) return fail("parsing response: cannot read {} into comment list", json::typeName(*answer));
  for (const auto& item : *answer) {
    auto comment = decodeComment(item);
    // One malformed comment fails the whole list, and no partial result is returned.
    if (!comment) return fail("parsing response: {}", comment.error());
    comments.push_back(std::move(*comment));
  }
  return comments;
}

}  // namespace talvo::forgejo
