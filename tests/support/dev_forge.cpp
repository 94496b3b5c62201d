/*
 * Serves an in-memory forge over HTTPS on a loopback port and passes issue-comment and pull-close
 * events to a FakeRelay on a separate thread. start() binds a free port and launches two threads.
 * One runs the server, whose fallback sends every request through handle(); the other runs
 * deliverLoop(). handle() stores comments under mu_ and queues event JSON in outbox_ through
 * enqueue(), and deliverLoop() pops and delivers the events one at a time. drainDeliveries() waits
 * on the same condition variable, and stop() wakes every waiter, closes the server and joins both
 * threads.
 */
#include "support/dev_forge.hpp"

#include "common/timefmt.hpp"

#include <stdexcept>
#include <vector>

namespace talvo::testing {
namespace {

// "/api/v1/repos/{owner}/{name}/{kind}/{n}[/{tail}]" -> its parts; false for other paths.
struct RepoPath {
  std::string repo;
  std::string kind;
  std::int64_t number = 0;
  std::string tail;
};

// Splits what follows the prefix at every '/'. For example, "/api/v1/repos/o/n/issues/5/comments"
// gives o, n, issues, 5 and comments, so repo is "o/n", kind "issues", number 5 and tail
// "comments". Four or five non-empty parts are required, so a trailing slash (an empty last part)
// or a deeper path is rejected.
bool parseRepoPath(const std::string& path, RepoPath& out) {
  const std::string prefix = "/api/v1/repos/";
  if (path.rfind(prefix, 0) != 0) return false;
  std::vector<std::string> parts;
  std::size_t start = prefix.size();
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() < 4 || parts.size() > 5) return false;
  for (const auto& part : parts)
    if (part.empty()) return false;
  const std::string& digits = parts[3];
  // At most twelve digits keeps the value well inside std::stoll's range. Any non-digit character,
  // including a sign, rejects the path.
  if (digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  out.repo = parts[0] + "/" + parts[1];
  out.kind = parts[2];
  out.number = std::stoll(digits);
  out.tail = parts.size() == 5 ? parts[4] : "";
  return true;
}

json::Ordered commentJSON(const DevComment& c, const std::string& host) {
  return json::Ordered{{"id", c.id},
                       {"body", c.body},
                       {"user", {{"login", c.login}}},
                       {"created_at", c.createdAt},
                       {"html_url", "https://" + host + "/" + c.repo + "/issues/" + std::to_string(c.issue)}};
}

}  // namespace

DevForge::DevForge(const http::TlsFiles& tls, const FakeRelay& relay) : relay_(relay), server_(tls) {
  server_.fallback([this](const http::ServerRequest& request, http::ServerResponse& response) { handle(request, response); });
}

DevForge::~DevForge() { stop(); }

void DevForge::start() {
  // Port 0 lets the system pick a free port, which host() reports afterwards. A bind failure
  // throws rather than leaving the forge half-started.
  auto bound = server_.bind("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(bound.error().message());
  port_ = *bound;
  serverThread_ = std::thread([this] { (void)server_.serve(); });
  deliverer_ = std::thread([this] { deliverLoop(); });
}

void DevForge::stop() {
  {
    std::lock_guard lock(mu_);
    // Makes stop() a no-op after its first call, so an explicit stop() followed by the destructor
    // joins the threads only once.
    if (stopping_) return;
    stopping_ = true;
    cv_.notify_all();
  }
  // Closing the server is what lets serve() return, so it must come before joining serverThread_.
  // deliverLoop returns on its own once it sees stopping_, which was set above.
  server_.close();
  if (serverThread_.joinable()) serverThread_.join();
  if (deliverer_.joinable()) deliverer_.join();
}

std::string DevForge::host() const { return "127.0.0.1:" + std::to_string(port_); }

void DevForge::addUser(const std::string& token, const std::string& login) {
  std::lock_guard lock(mu_);
  users_[token] = login;
}

std::vector<DevComment> DevForge::comments() const {
  std::lock_guard lock(mu_);
  return comments_;
}

void DevForge::drainDeliveries() {
  std::unique_lock lock(mu_);
  // delivering_ covers an event that has left outbox_ but is still being handed to the relay, so
  // an empty queue alone does not end the wait. stopping_ also ends it, so a caller cannot hang
  // after stop().
  cv_.wait(lock, [&] { return (outbox_.empty() && !delivering_) || stopping_; });
}

void DevForge::enqueue(std::string event, std::string repo, std::int64_t issue) {
  std::lock_guard lock(mu_);
  outbox_.push_back({std::move(event), std::move(repo), issue});
  cv_.notify_all();
}

// Webhook deliveries run apart from the request that caused them, as a real forge's do.
void DevForge::deliverLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !outbox_.empty() || stopping_; });
    // Events still queued when stopping_ is set are not delivered.
    if (stopping_) return;
    Pending next = std::move(outbox_.front());
    outbox_.pop_front();
    delivering_ = true;
    // The lock is released while the relay runs, so request handlers can store comments and
    // enqueue further events meanwhile.
    lock.unlock();
    relay_.deliver(next.event, next.repo, next.issue);
    lock.lock();
    delivering_ = false;
    cv_.notify_all();
  }
}

void DevForge::handle(const http::ServerRequest& request, http::ServerResponse& response) {
  const std::string* authorization = request.header("Authorization");
  // The header must be "token " followed by at least one character. A token never registered with
  // addUser is still accepted, and the author becomes "user".
  if (authorization == nullptr || authorization->rfind("token ", 0) != 0 || authorization->size() <= 6) {
    response.json(401, R"({"message":"token is required"})");
    return;
  }
  std::string login = "user";
  {
    std::lock_guard lock(mu_);
    if (auto it = users_.find(authorization->substr(6)); it != users_.end()) login = it->second;
  }
  RepoPath target;
  const bool known = parseRepoPath(request.path, target);
  if (known && target.kind == "issues" && target.tail == "comments") {
    const std::string repo = target.repo;
    const std::int64_t issue = target.number;
    if (request.method == "GET") {
      json::Ordered list = json::Ordered::array();
      std::lock_guard lock(mu_);
      for (const auto& c : comments_)
        if (c.repo == repo && c.issue == issue) list.push_back(commentJSON(c, host()));
      response.json(200, json::dump(list));
      return;
    }
    if (request.method != "POST") {
      response.json(405, R"({"message":"method not allowed"})");
      return;
    }
    auto body = json::parse(request.body);
    std::string text;
    // Answers 422 when the body is not JSON, lacks a readable "body" field, or has an empty one.
    if (!body || !json::Reader(*body).field("body", text).ok() || text.empty()) {
      response.json(422, R"({"message":"body is required"})");
      return;
    }
    DevComment comment;
    {
      std::lock_guard lock(mu_);
      // Ids start at 1 and rise by one for each stored comment, across all repos and issues.
      comment = DevComment{nextCommentID_++, repo, issue, login, text, Timestamp::now().rfc3339Nano()};
      comments_.push_back(comment);
    }
    response.json(201, json::dump(commentJSON(comment, host())));
    json::Ordered event{{"event", "issue_comment"}, {"repo", repo}, {"issue", issue},
                        {"title", "Issue #" + std::to_string(issue)}, {"user", login}, {"comment", text}};
    // The event is queued only after the comment is stored, so a GET of the comments made once the
    // event arrives already finds it.
    enqueue(json::dump(event), repo, issue);
    return;
  }
  // Any issue number gets a synthesized open issue; nothing checks that the issue was ever
  // created.
  if (known && target.kind == "issues" && target.tail.empty() && request.method == "GET") {
    const std::int64_t issue = target.number;
    json::Ordered answer{{"number", issue},
                         {"title", "Issue #" + std::to_string(issue)},
                         {"state", "open"},
                         {"body", "An issue of the development stack."},
                         {"user", {{"login", "operator"}}},
                         {"created_at", "2026-01-01T09:00:00Z"},
                         {"html_url", "https://" + host() + "/" + target.repo + "/issues/" + std::to_string(issue)}};
    response.json(200, json::dump(answer));
    return;
  }
  if (known && target.kind == "pulls" && target.tail.empty() && request.method == "PATCH") {
    auto body = json::parse(request.body);
    std::string state;
    // A missing or unparsable body leaves state empty. The reply echoes state either way, and only
    // "closed" queues a pull_request_closed event.
    if (body) (void)json::Reader(*body).field("state", state).ok();
    const std::string repo = target.repo;
    const std::int64_t number = target.number;
    response.json(201, json::dump(json::Ordered{{"number", number}, {"state", state}}));
    if (state == "closed") {
      json::Ordered event{{"event", "pull_request_closed"}, {"repo", repo}, {"issue", number}, {"status", "closed"}};
      enqueue(json::dump(event), repo, number);
    }
    return;
  }
  response.json(404, R"({"message":"not found"})");
}

}  // namespace talvo::testing
