#pragma once
// Client of the webhook relay: registration and deregistration of listener URLs.

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <string>

namespace talvo::shell {

struct agentRegistration {
  std::string Repo;
  std::int64_t Issue = 0;   // omitted when 0
  std::string Branch;       // omitted when empty
  std::string URL;
};

// Bound on one relay call, so that a relay that never answers cannot hold up start-up or
// shutdown.
inline constexpr std::chrono::seconds kRelayTimeout{15};

std::string marshalRegistration(const agentRegistration& registration);

Result<void> relayCall(const std::string& method, const std::string& registerURL, const std::string& repo,
                       std::int64_t issue, const std::string& branch, const std::string& url);
Result<void> relayRegister(const std::string& relayBaseURL, const std::string& repo, std::int64_t issue,
                           const std::string& branch, const std::string& url);
Result<void> relayDeregister(const std::string& relayBaseURL, const std::string& repo, std::int64_t issue,
                             const std::string& branch, const std::string& url);

}  // namespace talvo::shell
