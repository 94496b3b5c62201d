#pragma once
// A fake Forgejo for provisioning tests, over HTTPS on 127.0.0.1: the admin user search,
// creation and password change, token creation with basic authentication, and collaborator
// grants. It keeps accounts and their current passwords, so a token is only handed out for
// the password that was set last. Any answer can be replaced for one method and path.

#include "common/http_server.hpp"
#include "support/fake_server.hpp"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvo::testing {

class FakeForgeAdmin {
 public:
  struct Account {
    std::string email;
    std::string password;            // the last one set (creation or change)
    std::vector<std::string> passwords;  // every password the account was given, in order
    std::vector<std::string> tokenNames;
  };
  struct Grant {
    std::string repo;  // owner/name as the path carried it
    std::string login;
    std::string permission;
  };

  explicit FakeForgeAdmin(std::string adminToken = "admin-token");
  ~FakeForgeAdmin();
  FakeForgeAdmin(const FakeForgeAdmin&) = delete;
  FakeForgeAdmin& operator=(const FakeForgeAdmin&) = delete;

  // An account that exists before the run.
  void addAccount(const std::string& login);
  // Answers `method path` (path without query) with this instead of the fake's own logic.
  void override(const std::string& method, const std::string& path, CannedResponse response);

  std::string hostPort() const;  // "127.0.0.1:<port>"

  std::vector<RecordedRequest> requests() const;
  std::map<std::string, Account> accounts() const;
  std::vector<Grant> grants() const;

 private:
  void handle(const http::ServerRequest& request, http::ServerResponse& response);
  void handleToken(const http::ServerRequest& request, http::ServerResponse& response, const std::string& login);

  std::string adminToken_;
  http::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, Account> accounts_;
  std::vector<Grant> grants_;
  std::map<std::string, CannedResponse> overrides_;
  int tokenCounter_ = 0;
};

// Decodes standard base64 (for the basic authentication header).
std::string decodeBase64(std::string_view text);

}  // namespace talvo::testing
