/*
 * Captures comment POSTs on a plain-HTTP loopback server and lets callers read or wait for them.
 * The constructor installs one fallback handler, then binds a free port and serves on a thread.
 * The handler stores each comment's path, raw and parsed body and chosen headers under mu_, wakes
 * waitForComments(), and replies with the status and body last set by setAnswer().
 */
#include "support/fake_forge_comments.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace talvo::testing {

FakeForgeComments::FakeForgeComments() {
  server_.fallback([this](const http::ServerRequest& request, http::ServerResponse& response) {
    // Only POSTs under /api/v1/repos/ whose path ends in "/comments" are captured; anything else
    // gets a 404 and is not recorded.
    const bool isComment = request.method == "POST" && request.path.rfind("/api/v1/repos/", 0) == 0 &&
                           request.path.size() > 9 && request.path.compare(request.path.size() - 9, 9, "/comments") == 0;
    if (!isComment) return response.text(404, "404 page not found");
    ForgeComment comment;
    comment.path = request.path;
    comment.rawBody = request.body;
    // body stays empty unless the request body is a JSON object.
    if (auto parsed = json::parse(request.body); parsed && parsed->is_object()) comment.body = parsed->value("body", "");
    if (const auto* h = request.header("Authorization")) comment.authorization = *h;
    if (const auto* h = request.header("Content-Type")) comment.contentType = *h;
    comment.hasAccept = request.header("Accept") != nullptr;
    std::lock_guard lock(mu_);
    comments_.push_back(std::move(comment));
    cv_.notify_all();
    // Read while mu_ is still held, so a setAnswer() call affects every request handled after it.
    response.json(status_, answer_);
  });
  auto bound = server_.bind("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(bound.error().message());
  port_ = *bound;
  thread_ = std::thread([this] { (void)server_.serve(); });
}

FakeForgeComments::~FakeForgeComments() {
  server_.close();
  if (thread_.joinable()) thread_.join();
}

std::string FakeForgeComments::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeForgeComments::setAnswer(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  answer_ = std::move(body);
}

std::vector<ForgeComment> FakeForgeComments::comments() const {
  std::lock_guard lock(mu_);
  return comments_;
}

bool FakeForgeComments::waitForComments(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Returns false when fewer than count comments have arrived by the timeout.
  return cv_.wait_for(lock, timeout, [&] { return comments_.size() >= count; });
}

}  // namespace talvo::testing
