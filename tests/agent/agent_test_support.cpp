/*
 * Test helpers that drive a talvo listener over loopback HTTP and pick a slot number whose derived
 * port is free. They also build run options that point HOME and the credentials file into a
 * temporary directory and clear the token variables.
 */
#include "agent_test_support.hpp"

#include "background_talvo.hpp"
#include "common/files.hpp"

#include <random>
#include <stdexcept>
#include <thread>

namespace talvo::testing {

http::Response listenerRequest(int port, const std::string& method, const std::string& path,
                               const std::string& body) {
  http::Request request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(port) + path;
  // GET requests never carry a body, whatever the caller passes.
  if (method != "GET") request.body = body;
  auto response = http::Client(std::chrono::seconds(10)).send(request);
  // A transport failure throws so the test stops, while an HTTP error status is returned for the
  // test to check.
  if (!response) throw std::runtime_error(response.error().message());
  return *response;
}

bool waitUntilServing(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/healthz";
    if (auto response = http::Client(std::chrono::seconds(2)).send(request); response && response->status == 200) {
      return true;
    }
    // Polls every 20 ms until the 20-second deadline, and each probe is itself bounded to 2
    // seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int freeSlotNumber() {
  std::random_device seed;
  std::mt19937 random(seed());
  // Slots 10000 to 45000 map to ports 29998 to 64998, all within the 16-bit port range; up to 1000
  // random picks are tried.
  std::uniform_int_distribution<int> pick(10000, 45000);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int n = pick(random);
    if (portIsFree(19998 + n)) return n;
  }
  throw std::runtime_error("no free slot port");
}

RunOptions isolatedRun(const TempDir& home, const std::string& directory) {
  RunOptions options;
  options.directory = directory;
  options.env["HOME"] = home.path();
  options.env["TALVO_CREDENTIALS_PATH"] = home.file("credentials.json");
  options.unsetEnv = {"MATRIX_TOKEN", "FORGEJO_TOKEN", "MATRIX_BOT_TOKEN"};
  return options;
}

std::string readText(const std::string& path) {
  auto content = files::readIfExists(path);
  return content && *content ? **content : std::string();
}

}  // namespace talvo::testing
