/*
 * Calls the Forgejo REST API under /api/v1, either with the admin token or as a given user with
 * HTTP basic authentication. send builds each request with JSON headers and a serialized body, and
 * returns the status and body without judging them. Each public call checks for the exact status
 * it expects and reads only the fields it needs. Provisioning uses them in order: userExists,
 * createUser if needed, setPassword, generateToken as the user with that same password, and then
 * addCollaborator.
 */
#include "provisioning/forgejo_admin_client.hpp"

#include "common/quote.hpp"
#include "provisioning/password.hpp"
#include "shell/unicode_space.hpp"

#include <ctime>

namespace talvo::provisioning {

namespace {

using shell::trimSpace;

// User names and repository parts are escaped as one path segment each (and the search
// term as a query value), so a name can never reach another endpoint than the one meant.
std::string segment(const std::string& text) { return http::pathEscape(text); }

}  // namespace

forgejoAdminClient::forgejoAdminClient(std::string baseURL, std::string adminToken, http::Client client)
    : baseURL_(std::move(baseURL)), adminToken_(std::move(adminToken)), client_(client) {}

forgejoAdminClient newForgejoAdminClient(const std::string& host, const std::string& adminToken) {
  std::string base = "https://" + host;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return forgejoAdminClient(std::move(base), adminToken, http::Client(kForgejoAdminTimeout));
}

// For example, 1700000000 gives "talvo-slot-1700000000".
std::string tokenName(long long unixSeconds) { return fmt::format("talvo-slot-{}", unixSeconds); }

Result<adminResponse> forgejoAdminClient::send(const std::string& method, const std::string& path,
                                               const std::optional<json::Value>& body, http::Headers auth,
                                               std::optional<std::pair<std::string, std::string>> basicAuth) const {
  http::Request request;
  request.method = method;
  // At most one leading slash is dropped, so "/users/x" and "users/x" both end in
  // "/api/v1/users/x".
  request.url = baseURL_ + "/api/v1/" + (path.rfind('/', 0) == 0 ? path.substr(1) : path);
  request.headers = std::move(auth);
  // Both JSON headers are sent on every request, even one with no body.
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "application/json");
  request.basicAuth = std::move(basicAuth);
  // json::Value keeps object keys sorted, so bodies go out in lexical key order.
  if (body) request.body = json::dump(*body);
  auto response = client_.send(request);
  if (!response) return fail(response.error());
  return adminResponse{response->status, std::move(response->body)};
}

Result<adminResponse> forgejoAdminClient::doRequest(const std::string& method, const std::string& path,
                                                    const std::optional<json::Value>& body) const {
  // Admin calls carry the token header and no basic credentials.
  return send(method, path, body, {{"Authorization", http::tokenAuth(adminToken_)}}, std::nullopt);
}

Result<adminResponse> forgejoAdminClient::doBasicAuth(const std::string& method, const std::string& path,
                                                      const std::string& login, const std::string& password,
                                                      const std::optional<json::Value>& body) const {
  // User calls carry no token header, so the server sees the user's own credentials only.
  return send(method, path, body, {}, std::make_pair(login, password));
}

Result<bool> forgejoAdminClient::userExists(const std::string& login) const {
  // Only the first page of at most 50 matches is read, and the exact login has to be among them.
  auto response = doRequest("GET", "admin/users?limit=50&search=" + http::queryEscape(login), std::nullopt);
  if (!response) return fail(response.error());
  if (response->status != 200) return fail("GET admin/users returned HTTP {}", response->status);
  auto document = json::parseFirst(response->body);
  if (!document) return fail("parse admin users: {}", document.error());
  // A JSON null means no users matched, so the answer is false instead of an error.
  if (document->is_null()) return false;
  if (!document->is_array()) return fail("parse admin users: cannot read {} into user list", json::typeName(*document));
  // The search matches substrings; only an exact login counts.
  bool found = false;
  for (const auto& entry : *document) {
    std::string entryLogin;
    // Every entry must yield a readable login; one malformed entry fails the whole lookup.
    if (auto ok = json::Reader(entry, "user").field("login", entryLogin).result(); !ok) {
      return fail("parse admin users: {}", ok.error());
    }
    // The loop does not stop at a match, so every entry is still checked.
    if (entryLogin == login) found = true;
  }
  return found;
}

Result<void> forgejoAdminClient::createUser(const std::string& login, const std::string& email) const {
  // This password is never returned. Provisioning replaces it right away through setPassword.
  auto password = randomPassword();
  if (!password) return fail(password.error());
  json::Value body = {{"username", login},        {"email", email},      {"password", *password},
                      {"must_change_password", false}, {"send_notify", false}, {"source_id", 0},
                      {"login_name", login}};
  auto response = doRequest("POST", "admin/users", body);
  if (!response) return fail(response.error());
  // Only 201 counts as created; any other status, 200 included, is an error.
  if (response->status != 201) {
    return fail("create user {}: HTTP {}: {}", quote(login), response->status, trimSpace(response->body));
  }
  return {};
}

Result<void> forgejoAdminClient::setPassword(const std::string& login, const std::string& password) const {
  // login_name and source_id go along with the new password in the PATCH body.
  json::Value body = {{"login_name", login}, {"source_id", 0}, {"password", password}};
  auto response = doRequest("PATCH", "admin/users/" + segment(login), body);
  if (!response) return fail(response.error());
  if (response->status != 200) {
    return fail("set password for {}: HTTP {}: {}", quote(login), response->status, trimSpace(response->body));
  }
  return {};
}

Result<std::string> forgejoAdminClient::generateToken(const std::string& login, const std::string& password) const {
  // The token name comes from the current time, and the token gets three scopes.
  json::Value body = {{"name", tokenName(static_cast<long long>(std::time(nullptr)))},
                      {"scopes", {"write:repository", "write:issue", "read:user"}}};
  // The token is created as the user, with the password the caller just set, not with the admin
  // token.
  auto response = doBasicAuth("POST", "users/" + segment(login) + "/tokens", login, password, body);
  if (!response) return fail(response.error());
  if (response->status != 201) {
    return fail("generate token for {}: HTTP {}: {}", quote(login), response->status, trimSpace(response->body));
  }
  auto document = json::parseFirst(response->body);
  if (!document) return fail("parse token response: {}", document.error());
  std::string sha1;
  if (auto ok = json::Reader(*document, "token response").field("sha1", sha1).result(); !ok) {
    return fail("parse token response: {}", ok.error());
  }
  // An empty sha1 is refused, so no caller receives an empty token.
  if (sha1.empty()) return fail("generate token for {}: response missing sha1 field", quote(login));
  return sha1;
}

Result<void> forgejoAdminClient::addCollaborator(const std::string& owner, const std::string& name,
                                                 const std::string& login) const {
  json::Value body = {{"permission", "write"}};
  // Owner, repository name and login are each escaped as their own path segment.
  auto response = doRequest("PUT", "repos/" + segment(owner) + "/" + segment(name) + "/collaborators/" + segment(login), body);
  if (!response) return fail(response.error());
  // 422: the server refuses a grant it considers already in place; provisioning is repeatable.
  if (response->status != 204 && response->status != 422) {
    return fail("add collaborator {} to {}/{}: HTTP {}: {}", quote(login), owner, name, response->status,
                trimSpace(response->body));
  }
  return {};
}

}  // namespace talvo::provisioning
