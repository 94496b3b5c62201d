#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <strings.h>
#include <unistd.h>

namespace talvo::testing {

// Names match case-insensitively; an absent header and an empty one both give "".
std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) return value;
  }
  return {};
}

FakeServer::FakeServer() : tls_(false) {}
FakeServer::FakeServer(const http::TlsFiles& tls) : tls_(true), server_(tls) {}

FakeServer::~FakeServer() { stop(); }

void FakeServer::record(const http::ServerRequest& request) {
  // Routed handlers, canned answers and the fallback all pass through here, so the log holds every
  // request.
  std::lock_guard lock(mu_);
  requests_.push_back({request.method, request.path, request.query, request.body, request.headers});
  cv_.notify_all();
}

void FakeServer::on(const std::string& path, CannedResponse response) {
  std::lock_guard lock(mu_);
  // Canned responses can be set or replaced while serving; the fallback reads them under mu_.
  canned_[path] = std::move(response);
}

void FakeServer::on(const std::string& path, http::Handler handler) {
  server_.route(path, [this, handler = std::move(handler)](const http::ServerRequest& request, http::ServerResponse& response) {
    record(request);
    handler(request, response);
  });
}

void FakeServer::otherwise(http::Handler handler) { otherwise_ = std::move(handler); }

void FakeServer::start() {
  if (started_) return;
  server_.fallback([this](const http::ServerRequest& request, http::ServerResponse& response) {
    record(request);
    std::unique_lock lock(mu_);
    auto it = canned_.find(request.path);
    if (it == canned_.end()) {
      // The lock is dropped before otherwise_ runs, so that handler can call requests() or waitFor
      // without deadlocking on mu_.
      lock.unlock();
      if (otherwise_) {
        otherwise_(request, response);
      } else {
        response.text(404, "404 page not found");
      }
      return;
    }
    // The fields are copied while mu_ is still held, since on may replace the entry at the same
    // time.
    response.status = it->second.status;
    response.body = it->second.body;
    response.contentType = it->second.contentType;
  });
  // Port 0 lets the system choose a free port, which url() then reports.
  auto bound = server_.bind("127.0.0.1", 0);
  if (!bound) throw std::runtime_error(bound.error().message());
  port_ = *bound;
  thread_ = std::thread([this] { (void)server_.serve(); });
  started_ = true;
}

void FakeServer::stop() {
  if (!started_) return;
  server_.close();
  if (thread_.joinable()) thread_.join();
  started_ = false;
}

std::string FakeServer::url() const { return std::string(tls_ ? "https://" : "http://") + hostPort(); }
std::string FakeServer::hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeServer::requestsTo(const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

bool FakeServer::waitFor(const std::string& path, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& r : requests_)
      if (r.path == path) ++n;
    return n >= count;
  });
}

// Clears only the request log; canned responses stay in place.
void FakeServer::clear() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

const TestCertificates& testCertificates() {
  // The static is initialised once per process; if the lambda throws, the next call tries again.
  static const TestCertificates certificates = [] {
    char pattern[] = "/tmp/talvo-test-ca-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) throw std::runtime_error("mkdtemp failed");
    TestCertificates c;
    c.dir = dir;
    c.caFile = c.dir + "/ca.pem";
    c.server.certificate = c.dir + "/server.pem";
    c.server.key = c.dir + "/server.key";
    const std::string script =
        "set -e; cd '" + c.dir + "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=talvo test CA' "
        ">/dev/null 2>&1; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1; "
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    if (std::system(("bash -c \"" + script + "\"").c_str()) != 0) throw std::runtime_error("openssl failed");
    return c;
  }();
  return certificates;
}

}  // namespace talvo::testing
