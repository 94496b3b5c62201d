/*
 * Serves canned or computed HTTPS answers for forge API paths, chosen per request from a route
 * table. Each on() overload adds the API prefix and passes a Route to add(). add() replaces an
 * existing route with the same method, path, query and kind, or else appends it. The server's
 * fallback calls answer() for each unmatched request, which picks the best route under mu_ and
 * copies its response. Request records and clear() are delegated to the underlying server.
 */
#include "support/fake_forge.hpp"

namespace talvo::testing {
namespace {

const std::string kApiPrefix = "/api/v1/";

// An empty wanted method is a wildcard, both for routes and for requestsTo().
bool methodMatches(const std::string& wanted, const std::string& method) { return wanted.empty() || wanted == method; }

}  // namespace

CannedResponse jsonAnswer(std::string body, int status) {
  CannedResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

FakeForge::FakeForge() : server_(testCertificates().server) {
  server_.otherwise([this](const http::ServerRequest& request, http::ServerResponse& response) { answer(request, response); });
  server_.start();
}

FakeForge::~FakeForge() { server_.stop(); }

void FakeForge::add(Route route) {
  std::lock_guard lock(mu_);
  for (auto& existing : routes_) {
    // A responder and a canned answer with the same key are kept side by side, since the responder
    // outranks the canned one in answer().
    if (existing.method == route.method && existing.path == route.path && existing.query == route.query &&
        static_cast<bool>(existing.responder) == static_cast<bool>(route.responder)) {
      existing = std::move(route);
      return;
    }
  }
  routes_.push_back(std::move(route));
}

void FakeForge::on(const std::string& method, const std::string& apiPath, CannedResponse response) {
  add({method, kApiPrefix + apiPath, std::nullopt, std::move(response), nullptr});
}

void FakeForge::on(const std::string& method, const std::string& apiPath, const std::string& query,
                   CannedResponse response) {
  add({method, kApiPrefix + apiPath, query, std::move(response), nullptr});
}

void FakeForge::on(const std::string& method, const std::string& apiPath, Responder responder) {
  add({method, kApiPrefix + apiPath, std::nullopt, CannedResponse{}, std::move(responder)});
}

void FakeForge::answer(const http::ServerRequest& request, http::ServerResponse& response) const {
  // Best match: a computed answer, then an exact query, then any query.
  const Route* best = nullptr;
  int bestRank = 0;
  Responder responder;
  {
    std::lock_guard lock(mu_);
    for (const auto& route : routes_) {
      if (route.path != request.path || !methodMatches(route.method, request.method)) continue;
      int rank = 0;
      if (route.responder) {
        rank = 3;
      } else if (route.query) {
        if (*route.query != request.query) continue;
        rank = 2;
      } else {
        rank = 1;
      }
      // Strict > keeps the earlier route when ranks are equal. With an empty-method and a "GET"
      // any-query route on the same path, whichever was added first answers a GET.
      if (rank > bestRank) {
        best = &route;
        bestRank = rank;
      }
    }
    if (best == nullptr) {
      response.text(404, "404 page not found");
      return;
    }
    if (!best->responder) {
      response.status = best->canned.status;
      response.body = best->canned.body;
      response.contentType = best->canned.contentType;
      return;
    }
    // The responder is copied so it stays usable after the lock is released, even if a concurrent
    // add() grows routes_ and moves the Route that best points to.
    responder = best->responder;
  }
  // Computed answers run outside the lock so that they may register further answers.
  const CannedResponse computed =
      responder(RecordedRequest{request.method, request.path, request.query, request.body, request.headers});
  response.status = computed.status;
  response.body = computed.body;
  response.contentType = computed.contentType;
}

std::string FakeForge::host() const { return server_.hostPort(); }

const std::string& FakeForge::caFile() const { return testCertificates().caFile; }

std::map<std::string, std::string> FakeForge::env(const std::string& token) const {
  return {{"SSL_CERT_FILE", caFile()}, {"FORGEJO_TOKEN", token}};
}

std::vector<RecordedRequest> FakeForge::requests() const { return server_.requests(); }

std::vector<RecordedRequest> FakeForge::requestsTo(const std::string& method, const std::string& apiPath) const {
  std::vector<RecordedRequest> out;
  for (auto& request : server_.requestsTo(kApiPrefix + apiPath)) {
    if (methodMatches(method, request.method)) out.push_back(std::move(request));
  }
  return out;
}

void FakeForge::clear() { server_.clear(); }

}  // namespace talvo::testing
