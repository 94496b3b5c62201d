#pragma once
// Issue and comment requests of the `comment` and `issue view` commands.

#include "common/error.hpp"
#include "common/timefmt.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::forgejo {

struct issueResponse {
  std::int64_t Number = 0;  // "number"
  std::string Title;        // "title"
  std::string State;        // "state"
  std::string Body;         // "body"
  std::string UserLogin;    // "user" -> "login"
  Timestamp CreatedAt;      // "created_at", in the offset it carries
  std::string HTMLURL;      // "html_url"
};

struct issueComment {
  std::int64_t ID = 0;    // "id"
  std::string Body;       // "body"
  std::string UserLogin;  // "user" -> "login"
  Timestamp CreatedAt;    // "created_at"
};

// Posts {"body": body} and returns the new comment's id.
Result<std::int64_t> postComment(const std::string& host, const std::string& repo, std::int64_t issue,
                                 const std::string& body, const std::string& token);
Result<issueResponse> getIssue(const std::string& host, const std::string& repo, std::int64_t issue,
                               const std::string& token);
// One page of up to 50 comments, in the server's order.
Result<std::vector<issueComment>> getIssueComments(const std::string& host, const std::string& repo,
                                                   std::int64_t issue, const std::string& token);

}  // namespace talvo::forgejo
