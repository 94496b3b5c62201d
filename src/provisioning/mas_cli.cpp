/*
 * Runs MAS administration commands in its pod and reads their output. masExec is the one path to
 * kubectl: it captures standard output and sends standard error into the same text.
 * masRegisterUser and masIssueToken build on it and turn a failed exit into an error that carries
 * the trimmed output; masIssueToken then pulls the token out with parseCompatibilityToken.
 */
#include "provisioning/mas_cli.hpp"

#include "common/process.hpp"
#include "common/quote.hpp"
#include "shell/unicode_space.hpp"

namespace talvo::provisioning {

namespace {

using shell::trimSpace;

bool isTokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

masOutput masExec(const std::string& nameSpace, const std::vector<std::string>& arguments) {
  process::Options options;
  options.argv = {"kubectl", "exec", "-n", nameSpace, kMasDeployment, "--", "mas-cli", "manage"};
  // Caller arguments follow mas-cli manage unchanged, each as its own argv element, so no shell
  // quoting is involved.
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.out = process::Stream::Capture;
  options.err = process::Stream::ToStdout;
  process::Outcome outcome;
  auto result = process::runChecked(options, &outcome);
  // The captured text is kept even when the run failed, so callers can search it for messages.
  masOutput output{std::move(outcome.out), std::nullopt};
  if (!result) output.error = result.error();
  return output;
}

Result<bool> masRegisterUser(const std::string& nameSpace, const std::string& username, const std::string& displayName) {
  auto run = masExec(nameSpace, {"register-user", "--yes", "--no-admin", "--display-name", displayName, username});
  if (!run.error) return true;
  // A repeated registration is not a failure: the account is simply there already.
  if (run.text.find("User already exists") != std::string::npos) return false;
  return fail("register-user {}: {}\n{}", quote(username), *run.error, trimSpace(run.text));
}

Result<std::string> masIssueToken(const std::string& nameSpace, const std::string& username) {
  auto run = masExec(nameSpace, {"issue-compatibility-token", username});
  if (run.error) return fail("issue-compatibility-token {}: {}\n{}", quote(username), *run.error, trimSpace(run.text));
  std::string token = parseCompatibilityToken(run.text);
  // A zero exit is not enough: the output must also contain a token.
  if (token.empty()) {
    return fail("issue-compatibility-token {}: no {} token in output:\n{}", quote(username), kCompatibilityTokenPrefix,
                trimSpace(run.text));
  }
  return token;
}

std::string parseCompatibilityToken(std::string_view text) {
  const std::string_view prefix = kCompatibilityTokenPrefix;
  // Every occurrence is tried in turn. In "mct_ mct_a1-b" the first has no token character after
  // it, so the second yields "mct_a1".
  for (auto at = text.find(prefix); at != std::string_view::npos; at = text.find(prefix, at + 1)) {
    std::size_t end = at + prefix.size();
    while (end < text.size() && isTokenCharacter(text[end])) ++end;
    if (end > at + prefix.size()) return std::string(text.substr(at, end - at));
  }
  return {};
}

}  // namespace talvo::provisioning
