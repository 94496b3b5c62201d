// `talvo keycloak add-user` with a fake kubectl that runs the received script locally
// against a stand-in kcadm.sh, so quoting is proven by the arguments kcadm.sh receives.

#include "provisioning/test_files.hpp"
#include "support/run_talvo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace talvo::testing {
namespace {

// Records its arguments, points the script at the stand-in CLI and runs it as the pod would.
const char* kFakeKubectl = R"(#!/bin/bash
for a in "$@"; do printf '%s\0' "$a"; done >> "$FAKE_DIR/kubectl.args"
script="${!#}"
script="${script//\/opt\/bitnami\/keycloak\/bin\/kcadm.sh/$FAKE_DIR/kcadm.sh}"
export KEYCLOAK_ADMIN_PASSWORD='s3cret $HOME "x"'
exec bash -c "$script"
)";

// One line per call, arguments separated by NUL bytes.
const char* kFakeKcadm = R"(#!/bin/bash
{ for a in "$@"; do printf '%s\0' "$a"; done; printf '\n'; } >> "$FAKE_DIR/kcadm.calls"
if [ "$1" = config ] && [ -n "$FAKE_LOGIN_FAIL" ]; then echo "Invalid user credentials" >&2; exit 7; fi
if [ "$1" = create ]; then echo "Created new user with id 'abc'"; echo "kcadm note" >&2; fi
exit 0
)";

using Args = std::vector<std::string>;

// Each part must end with a NUL; trailing text without one is dropped, and empty input gives no
// parts. For example, "a\0b\0" gives {"a", "b"}. A line from kcadm.calls has its '\n' removed by
// getline, so it still splits cleanly.
Args splitNul(const std::string& text) {
  Args parts;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  return parts;
}

class KeycloakAddUser : public ::testing::Test {
 protected:
  // kubectl goes into bin, which is first on PATH. kcadm.sh goes into dir, where the kubectl
  // script redirects the pod path. The work directory is the child's working directory and should
  // stay empty.
  KeycloakAddUser() {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(work);
    writeFile(bin + "/kubectl", kFakeKubectl, 0755);
    writeFile(dir.path() + "/kcadm.sh", kFakeKcadm, 0755);
  }

  // Options passed in env replace the defaults, for example PATH to hide kubectl or
  // FAKE_LOGIN_FAIL.
  RunResult addUser(Args args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"keycloak", "add-user"});
    RunOptions options;
    options.directory = work;
    options.env = {{"PATH", bin + ":/usr/bin:/bin"}, {"FAKE_DIR", dir.path()}};
    for (auto& [name, value] : env) options.env[name] = value;
    return runTalvo(args, options);
  }

  // This is every argument recorded across kubectl calls. A test expects a single call.
  Args kubectlArgs() const { return splitNul(readFile(dir.path() + "/kubectl.args")); }

  // Each kcadm.sh call writes one line, so the result is one argument vector per call, in order.
  std::vector<Args> kcadmCalls() const {
    std::vector<Args> calls;
    std::istringstream in(readFile(dir.path() + "/kcadm.calls"));
    for (std::string line; std::getline(in, line);) calls.push_back(splitNul(line));
    return calls;
  }

  TempDir dir;
  std::string bin = dir.path() + "/bin";
  std::string work = dir.path() + "/work";
};

// The expected login call. The password keeps "$HOME" and the quotes literally, so the script
// passes the exported variable's value without evaluating it again.
const Args kLogin = {"config", "credentials", "--config", "/tmp/kcadm.config", "--server", "http://localhost:8080",
                     "--realm", "master", "--user", "keycloak", "--password", "s3cret $HOME \"x\""};

// The defaults are namespace "authentication", workload "statefulset/keycloak" and realm "kube".
// The username equals the email, and the first and last names are empty. kcadm's stdout and stderr
// are relayed.
TEST_F(KeycloakAddUser, LogsInAndCreatesWithDefaults) {
  auto result = addUser({"--email", "ada@example.org"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "Created new user with id 'abc'\nuser ada@example.org created in realm kube\n");
  EXPECT_EQ(result.err, "kcadm note\n");
  const Args kubectl = kubectlArgs();
  // kubectl receives seven fixed arguments, with the generated script as the eighth.
  ASSERT_EQ(kubectl.size(), 8u);
  EXPECT_EQ(Args(kubectl.begin(), kubectl.begin() + 7),
            (Args{"-n", "authentication", "exec", "statefulset/keycloak", "--", "bash", "-c"}));
  EXPECT_EQ(kcadmCalls(), (std::vector<Args>{
                              kLogin,
                              {"create", "users", "--config", "/tmp/kcadm.config", "-r", "kube", "-s",
                               "email=ada@example.org", "-s", "username=ada@example.org", "-s", "enabled=true", "-s",
                               "emailVerified=true", "-s", "firstName=", "-s", "lastName="},
                          }));
}

// Every value contains shell metacharacters. Each must reach kcadm.sh as one unchanged argument,
// and none may create a file in work.
TEST_F(KeycloakAddUser, PassesHostileValuesThroughUnchanged) {
  const std::string email = "o'brien+$(touch pwned1)@example.org";
  const std::string first = "O'Brien";
  const std::string last = "van der `touch pwned2` Berg; touch pwned3";
  const std::string realm = "my realm; touch pwned4 && $(touch pwned5) '\" \\ *";
  auto result = addUser({"--email", email, "--first-name", first, "--last-name", last, "--realm", realm, "--namespace",
                         "ns one", "--workload", "pod/keycloak-0"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(endsWith(result.out, "user " + email + " created in realm " + realm + "\n")) << result.out;
  const Args kubectl = kubectlArgs();
  ASSERT_GE(kubectl.size(), 4u);
  EXPECT_EQ(kubectl[1], "ns one");
  EXPECT_EQ(kubectl[3], "pod/keycloak-0");
  // A single quote inside a value is written as '\'' in the script, closing, escaping and
  // reopening the single-quoted string.
  EXPECT_NE(kubectl.back().find("firstName='O'\\''Brien'"), std::string::npos) << kubectl.back();
  EXPECT_EQ(kcadmCalls(), (std::vector<Args>{
                              kLogin,
                              {"create", "users", "--config", "/tmp/kcadm.config", "-r", realm, "-s", "email=" + email,
                               "-s", "username=" + email, "-s", "enabled=true", "-s", "emailVerified=true", "-s",
                               "firstName=" + first, "-s", "lastName=" + last},
                          }));
  EXPECT_TRUE(std::filesystem::is_empty(work)) << "a value was run as a command";
}

// When the login call exits 7, creation is never attempted. kcadm's stderr is relayed first, then
// the error with the exit status.
TEST_F(KeycloakAddUser, FailingLoginStopsBeforeCreation) {
  auto result = addUser({"--email", "ada@example.org"}, {{"FAKE_LOGIN_FAIL", "1"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Invalid user credentials\n", 0), 0u) << result.err;
  EXPECT_TRUE(endsWith(result.err, "\nkubectl exec failed: exit status 7\n")) << result.err;
  EXPECT_EQ(kcadmCalls(), std::vector<Args>{kLogin});
}

// A missing --email fails before kubectl runs, so no argument file appears.
TEST_F(KeycloakAddUser, NeedsEmailAndKubectl) {
  auto noEmail = addUser({"--first-name", "Ada"});
  EXPECT_EQ(noEmail.exitCode, 1);
  EXPECT_TRUE(endsWith(noEmail.err, "\n--email is required\n")) << noEmail.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/kubectl.args"));

  auto noKubectl = addUser({"--email", "ada@example.org"}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(noKubectl.exitCode, 1);
  EXPECT_TRUE(endsWith(noKubectl.err, "\nkubectl exec failed: exec: \"kubectl\": executable file not found in $PATH\n"))
      << noKubectl.err;
}

}  // namespace
}  // namespace talvo::testing
