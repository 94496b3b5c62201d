#pragma once
// The Forgejo administration calls of provisioning: account lookup and creation, password
// change, token creation as the user, and collaborator grants. Each checks its exact status.

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace talvo::provisioning {

inline constexpr std::chrono::seconds kForgejoAdminTimeout{15};

struct adminResponse {
  long status = 0;
  std::string body;
};

class forgejoAdminClient {
 public:
  forgejoAdminClient(std::string baseURL, std::string adminToken, http::Client client);

  // method on baseURL + "/api/v1/" + path with the admin token. Callers judge the status.
  Result<adminResponse> doRequest(const std::string& method, const std::string& path,
                                  const std::optional<json::Value>& body) const;
  // The same as the given user, with HTTP basic authentication.
  Result<adminResponse> doBasicAuth(const std::string& method, const std::string& path, const std::string& login,
                                    const std::string& password, const std::optional<json::Value>& body) const;

  Result<bool> userExists(const std::string& login) const;
  // Creates the account with a throw-away random password.
  Result<void> createUser(const std::string& login, const std::string& email) const;
  Result<void> setPassword(const std::string& login, const std::string& password) const;
  // Creates a token named "talvo-slot-<unix seconds>" and returns it.
  Result<std::string> generateToken(const std::string& login, const std::string& password) const;
  Result<void> addCollaborator(const std::string& owner, const std::string& name, const std::string& login) const;

  const std::string& baseURL() const { return baseURL_; }

 private:
  Result<adminResponse> send(const std::string& method, const std::string& path,
                             const std::optional<json::Value>& body, http::Headers auth,
                             std::optional<std::pair<std::string, std::string>> basicAuth) const;

  std::string baseURL_;
  std::string adminToken_;
  http::Client client_;
};

// "https://" + host with every trailing "/" removed, and a 15-second time-out.
forgejoAdminClient newForgejoAdminClient(const std::string& host, const std::string& adminToken);

// The name of a token created at `unixSeconds`.
std::string tokenName(long long unixSeconds);

}  // namespace talvo::provisioning
