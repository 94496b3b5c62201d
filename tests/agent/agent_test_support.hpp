#pragma once
// Helpers shared by this folder's tests: talking to a listener on 127.0.0.1, slot
// directories with free ports, and an environment that never reads the user's files.

#include "common/http_client.hpp"
#include "support/run_talvo.hpp"

#include <string>

namespace talvo::testing {

http::Response listenerRequest(int port, const std::string& method, const std::string& path,
                               const std::string& body = "");
// Polls /healthz until the listener answers; false when it never does.
bool waitUntilServing(int port);

// A slot number whose listener port (19998 + N) is free; large, so parallel suites differ.
int freeSlotNumber();

// HOME and the credentials path inside `home`, so no user file is read.
RunOptions isolatedRun(const TempDir& home, const std::string& directory = "");

std::string readText(const std::string& path);

}  // namespace talvo::testing
