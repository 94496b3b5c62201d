#pragma once
// A fake forge that accepts issue comments (POST /api/v1/repos/{owner}/{name}/issues/{n}/comments)
// and records them. Listens on 127.0.0.1 on a free port.

#include "common/http_server.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvo::testing {

struct ForgeComment {
  std::string path;
  std::string body;           // the "body" member of the request
  std::string rawBody;
  std::string authorization;
  std::string contentType;
  bool hasAccept = false;
};

class FakeForgeComments {
 public:
  FakeForgeComments();
  ~FakeForgeComments();
  FakeForgeComments(const FakeForgeComments&) = delete;
  FakeForgeComments& operator=(const FakeForgeComments&) = delete;

  std::string url() const;  // base URL, no trailing slash
  // Answer to every comment (default 201 with a small JSON body).
  void setAnswer(int status, std::string body);

  std::vector<ForgeComment> comments() const;
  bool waitForComments(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  http::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  int status_ = 201;
  std::string answer_ = "{\"id\":1}";
  std::vector<ForgeComment> comments_;
};

}  // namespace talvo::testing
