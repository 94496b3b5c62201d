/*
 * Builds the kcadm.sh script that adds a user and runs it in the Keycloak pod. shellQuote turns
 * each user-supplied value into one shell word, and keycloakAddUserScript joins a login and a
 * create command with &&. runKeycloakAddUser passes that whole script as one argument to bash -c
 * through kubectl exec, with the command's output going straight to this process's streams.
 */
#include "provisioning/keycloak.hpp"

#include "common/process.hpp"

#include <fmt/format.h>

#include <ostream>

namespace talvo::provisioning {

namespace {

constexpr const char* kKcadmConfig = "/tmp/kcadm.config";
constexpr const char* kKeycloakServer = "http://localhost:8080";

}  // namespace

std::string shellQuote(std::string_view text) {
  if (text.empty()) return "''";
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quote, writes an escaped quote, then reopens, so it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string keycloakAddUserScript(const KeycloakAddUserOptions& options) {
  // The password stays a reference that the pod's shell expands; it never leaves the pod.
  const std::string login = fmt::format(
      "{} config credentials --config {} --server {} --realm master --user keycloak --password "
      "\"$KEYCLOAK_ADMIN_PASSWORD\"",
      kKcadmPath, kKcadmConfig, kKeycloakServer);
  // The email is quoted once and used as both the email and the username.
  const std::string email = shellQuote(options.email);
  const std::string create = fmt::format(
      "{} create users --config {} -r {} -s email={} -s username={} -s enabled=true -s emailVerified=true "
      "-s firstName={} -s lastName={}",
      kKcadmPath, kKcadmConfig, shellQuote(options.realm), email, email, shellQuote(options.firstName),
      shellQuote(options.lastName));
  return login + " && " + create;
}

Result<void> runKeycloakAddUser(const KeycloakAddUserOptions& options, cli::Io& io) {
  if (options.email.empty()) return fail("--email is required");
  process::Options run;
  run.argv = {"kubectl", "-n", options.nameSpace, "exec", options.workload, "--", "bash", "-c",
              keycloakAddUserScript(options)};
  run.out = process::Stream::Inherit;
  run.err = process::Stream::Inherit;
  // kubectl writes straight to our streams; what we printed before must come first.
  io.out.flush();
  io.err.flush();
  if (auto ran = process::runChecked(run); !ran) return fail("kubectl exec failed: {}", ran.error());
  // Printed only after kubectl exited successfully.
  io.out << fmt::format("user {} created in realm {}\n", options.email, options.realm);
  return {};
}

}  // namespace talvo::provisioning
