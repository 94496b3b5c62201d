#pragma once
// Acknowledgement comments on the forge.

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace talvo::dispatcher {

// Time-out of the one client that every forge commenter shares.
inline constexpr std::chrono::seconds kCommentTimeout{10};

class ForgejoCommenter {
 public:
  virtual ~ForgejoCommenter() = default;
  virtual Result<void> PostComment(const std::string& repo, std::int64_t issue, const std::string& body) = 0;
};

// Comments through the Forgejo REST API as the owner of Token.
class HTTPCommenter : public ForgejoCommenter {
 public:
  HTTPCommenter(std::string baseURL, std::string token, std::shared_ptr<const http::Client> client)
      : BaseURL(std::move(baseURL)), Token(std::move(token)), Client(std::move(client)) {}

  Result<void> PostComment(const std::string& repo, std::int64_t issue, const std::string& body) override;

  std::string BaseURL;  // scheme and host, no trailing slash
  std::string Token;
  std::shared_ptr<const http::Client> Client;  // shared by the per-slot commenters
};

}  // namespace talvo::dispatcher
