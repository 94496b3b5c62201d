/*
 * Implements the fake relay as a /register handler on a FakeServer. The handler parses each call,
 * logs it in calls_ and keeps active_ as the live registrations, all under mu_. deliver reads
 * active_ to pick its targets, then POSTs the event to each on loopback with an HTTP client.
 * waitForCalls blocks on cv_, which the handler notifies after every POST or DELETE.
 */
#include "support/fake_relay.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"

namespace talvo::testing {
namespace {

// Bodies that are not JSON, or not a JSON object, return with parsed false and no keys, keeping
// only method, body and Content-Type.
RelayCall parseCall(const http::ServerRequest& request) {
  RelayCall call;
  call.method = request.method;
  call.body = request.body;
  if (const auto* type = request.header("Content-Type")) call.contentType = *type;
  auto document = json::parse(request.body);
  if (!document || !document->is_object()) return call;
  // Keys in the order sent: the ordered flavour keeps them.
  const auto ordered = json::Ordered::parse(request.body, nullptr, false);
  if (ordered.is_object()) {
    for (const auto& [key, value] : ordered.items()) call.keys.push_back(key);
  }
  // parsed is the reader's verdict after reading repo, issue, branch and url. hasIssue and
  // hasBranch tell an absent field from one sent as 0 or empty.
  json::Reader reader(*document, "registration");
  reader.field("repo", call.repo).field("issue", call.issue).field("branch", call.branch).field("url", call.url);
  call.parsed = reader.ok();
  call.hasIssue = document->contains("issue");
  call.hasBranch = document->contains("branch");
  return call;
}

// "http://host:port/path?query" -> "http://127.0.0.1:port/path?query".
std::string onLoopback(const std::string& url) {
  const auto schemeEnd = url.find("://");
  const std::size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const auto pathStart = url.find('/', hostStart);
  const std::string authority = url.substr(hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  std::string port = "80";
  const auto close = authority.rfind(']');
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos && (close == std::string::npos || colon > close)) port = authority.substr(colon + 1);
  return "http://127.0.0.1:" + port + (pathStart == std::string::npos ? "/" : url.substr(pathStart));
}

}  // namespace

FakeRelay::FakeRelay() {
  server_.on("/register", [this](const http::ServerRequest& request, http::ServerResponse& response) {
    RelayCall call = parseCall(request);
    std::lock_guard lock(mu_);
    if (request.method == "POST" || request.method == "DELETE") {
      // A registration is keyed by its whole body.
      std::erase_if(active_, [&](const RelayCall& held) { return held.body == call.body; });
      if (request.method == "POST") active_.push_back(call);
      calls_.push_back(std::move(call));
      cv_.notify_all();
      response.status = status_;
      response.body = answer_;
      response.contentType = "text/plain; charset=utf-8";
    } else {
      // Other methods get 405 and are not added to calls_.
      response.text(405, "method not allowed");
    }
  });
}

FakeRelay::~FakeRelay() { stop(); }

void FakeRelay::start() { server_.start(); }
void FakeRelay::stop() { server_.stop(); }
std::string FakeRelay::url() const { return server_.url(); }

void FakeRelay::setAnswer(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  answer_ = std::move(body);
}

std::vector<RelayCall> FakeRelay::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<RelayCall> FakeRelay::registrations() const {
  std::lock_guard lock(mu_);
  return active_;
}

bool FakeRelay::waitForCalls(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
}

std::vector<RelayDelivery> FakeRelay::deliver(const std::string& eventJSON, const std::string& repo,
                                              std::int64_t issue, const std::string& branch) const {
  std::vector<RelayCall> targets;
  {
    std::lock_guard lock(mu_);
    for (const auto& registration : active_) {
      if (registration.repo != repo) continue;
      // A registration with neither issue nor branch matches every event for the repo; one with
      // both matches on either.
      const bool wildcard = registration.issue == 0 && registration.branch.empty();
      const bool issueMatch = registration.issue != 0 && registration.issue == issue;
      const bool branchMatch = !registration.branch.empty() && registration.branch == branch;
      if (wildcard || issueMatch || branchMatch) targets.push_back(registration);
    }
  }
  // Targets are copied under mu_ and the events are sent after releasing it, so network I/O never
  // holds the lock.
  std::vector<RelayDelivery> deliveries;
  const http::Client client(std::chrono::seconds(10));
  for (const auto& target : targets) {
    RelayDelivery delivery;
    delivery.registeredURL = target.url;
    delivery.sentTo = onLoopback(target.url);
    http::Request request;
    request.method = "POST";
    request.url = delivery.sentTo;
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = eventJSON;
    // Deliveries run one after another, each with the 10-second client. A failed send leaves
    // status 0 and records the error message.
    if (auto response = client.send(request)) {
      delivery.status = static_cast<int>(response->status);
    } else {
      delivery.error = response.error().message();
    }
    deliveries.push_back(std::move(delivery));
  }
  return deliveries;
}

}  // namespace talvo::testing
