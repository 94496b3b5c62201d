/*
 * Emulates the forge's provisioning endpoints with in-memory accounts, grants and token names. The
 * constructor binds a free loopback port and runs the server on its own thread. Every request goes
 * through handle(), which records it, applies any override keyed by "METHOD path", and then
 * dispatches on the split path. Token creation goes to handleToken(), which checks basic
 * credentials against the account's latest password; every other route needs the admin token. All
 * state is touched under mu_, and the accessors return copies.
 */
#include "support/fake_forge_admin.hpp"

#include "common/json.hpp"

#include <stdexcept>

namespace talvo::testing {

namespace {

constexpr std::string_view kPrefix = "/api/v1/";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Keeps empty pieces: "admin/users/" splits into admin, users and an empty third part, and an
// empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

}  // namespace

// Each alphabet character adds six bits to buffer, and once eight or more are pending the top
// eight come out as a byte. For "QQ==", 'Q' is 16: after two of them buffer is 1040 holding 12
// bits, so (1040 >> 4) & 0xFF = 65 ('A'), and the four leftover bits are dropped at '='.
// Characters outside the alphabet are skipped.
std::string decodeBase64(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto value = alphabet.find(c);
    if (value == std::string::npos) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

FakeForgeAdmin::FakeForgeAdmin(std::string adminToken)
    : adminToken_(std::move(adminToken)), server_(testCertificates().server) {
  server_.fallback([this](const http::ServerRequest& request, http::ServerResponse& response) {
    handle(request, response);
  });
  auto bound = server_.bind("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(bound.error().message());
  port_ = *bound;
  thread_ = std::thread([this] { (void)server_.serve(); });
}

FakeForgeAdmin::~FakeForgeAdmin() {
  server_.close();
  if (thread_.joinable()) thread_.join();
}

void FakeForgeAdmin::addAccount(const std::string& login) {
  std::lock_guard lock(mu_);
  // A pre-existing account gets a fixed email and password, and that password is the first and
  // only entry in its passwords history.
  accounts_[login] = Account{login + "@before.test", "old-password", {"old-password"}, {}};
}

void FakeForgeAdmin::override(const std::string& method, const std::string& path, CannedResponse response) {
  std::lock_guard lock(mu_);
  overrides_[method + " " + path] = std::move(response);
}

std::string FakeForgeAdmin::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeForgeAdmin::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::map<std::string, FakeForgeAdmin::Account> FakeForgeAdmin::accounts() const {
  std::lock_guard lock(mu_);
  return accounts_;
}

std::vector<FakeForgeAdmin::Grant> FakeForgeAdmin::grants() const {
  std::lock_guard lock(mu_);
  return grants_;
}

void FakeForgeAdmin::handle(const http::ServerRequest& request, http::ServerResponse& response) {
  std::lock_guard lock(mu_);
  // Every request is recorded first, including those later answered by an override, a 404 or a
  // 401.
  requests_.push_back({request.method, request.path, request.query, request.body, request.headers});
  if (auto it = overrides_.find(request.method + " " + request.path); it != overrides_.end()) {
    response.status = it->second.status;
    response.body = it->second.body;
    response.contentType = it->second.contentType;
    return;
  }
  if (!startsWith(request.path, kPrefix)) {
    response.text(404, "404 page not found");
    return;
  }
  const auto parts = split(std::string_view(request.path).substr(kPrefix.size()), '/');
  const std::string* authorization = request.header("Authorization");

  // users/{login}/tokens authenticates as the user; everything else needs the admin token.
  if (parts.size() == 3 && parts[0] == "users" && parts[2] == "tokens" && request.method == "POST") {
    handleToken(request, response, parts[1]);
    return;
  }
  if (authorization == nullptr || *authorization != "token " + adminToken_) {
    response.json(401, R"({"message":"token is required"})");
    return;
  }
  // An empty body is parsed as the JSON literal null rather than as empty text. A body that still
  // fails to parse is replaced by a default Value.
  auto body = json::parse(request.body.empty() ? "null" : request.body);
  const json::Value document = body ? *body : json::Value();

  if (parts.size() == 2 && parts[0] == "admin" && parts[1] == "users" && request.method == "GET") {
    // Like the real search: every login that contains the term.
    const std::string term = request.queryParam("search").value_or("");
    json::Value list = json::Value::array();
    for (const auto& [login, account] : accounts_) {
      // An empty search term matches every login. The ids are positions in the reply, counted from
      // 1 in login order, not stable account ids.
      if (login.find(term) != std::string::npos) list.push_back({{"id", list.size() + 1}, {"login", login}});
    }
    response.json(200, list.dump());
    return;
  }
  if (parts.size() == 2 && parts[0] == "admin" && parts[1] == "users" && request.method == "POST") {
    const std::string login = document.value("username", "");
    // A duplicate username is refused with 422 and leaves the existing account untouched.
    if (accounts_.count(login) != 0) {
      response.json(422, R"({"message":"user already exists"})");
      return;
    }
    const std::string password = document.value("password", "");
    accounts_[login] = Account{document.value("email", ""), password, {password}, {}};
    response.json(201, json::Value{{"login", login}}.dump());
    return;
  }
  if (parts.size() == 3 && parts[0] == "admin" && parts[1] == "users" && request.method == "PATCH") {
    auto it = accounts_.find(parts[2]);
    if (it == accounts_.end()) {
      response.json(404, R"({"message":"user does not exist"})");
      return;
    }
    it->second.password = document.value("password", "");
    // The new password becomes current and is appended to the history, so handleToken accepts only
    // it from now on.
    it->second.passwords.push_back(it->second.password);
    response.json(200, json::Value{{"login", parts[2]}}.dump());
    return;
  }
  if (parts.size() >= 5 && parts[0] == "repos" && parts[parts.size() - 2] == "collaborators" && request.method == "PUT") {
    std::string repo = parts[1];
    // The repo is every part between "repos" and "collaborators". For repos/o/n/collaborators/u
    // there are five parts, the loop runs once (i = 2), and the grant gets repo "o/n" and login
    // "u".
    for (std::size_t i = 2; i + 2 < parts.size(); ++i) repo += "/" + parts[i];
    grants_.push_back({repo, parts.back(), document.value("permission", "")});
    response.status = 204;
    return;
  }
  response.text(404, "404 page not found");
}

void FakeForgeAdmin::handleToken(const http::ServerRequest& request, http::ServerResponse& response,
                                 const std::string& login) {
  const std::string* authorization = request.header("Authorization");
  auto it = accounts_.find(login);
  // The basic credentials must decode to exactly "login:password" with the current password. An
  // unknown login fails the same way as a wrong password.
  const std::string expected = it == accounts_.end() ? std::string() : login + ":" + it->second.password;
  if (authorization == nullptr || !startsWith(*authorization, "Basic ") || it == accounts_.end() ||
      decodeBase64(std::string_view(*authorization).substr(6)) != expected) {
    response.json(401, R"({"message":"user/password mismatch"})");
    return;
  }
  auto body = json::parse(request.body);
  // The token name is recorded even when the body does not parse, as an empty name. The id and the
  // generated sha1 share one counter across all accounts.
  it->second.tokenNames.push_back(body ? body->value("name", "") : "");
  response.json(201, json::Value{{"id", ++tokenCounter_}, {"name", it->second.tokenNames.back()},
                                 {"sha1", "tok-" + login + "-" + std::to_string(tokenCounter_)}}
                         .dump());
}

}  // namespace talvo::testing
