// `talvo matrix provision` with a fake kubectl that plays mas-cli.

#include "common/json.hpp"
#include "provisioning/test_files.hpp"
#include "support/run_talvo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace talvo::testing {
namespace {

// Logs its arguments joined by "|" and answers like mas-cli. Users listed in the FAKE_*
// variables exist already or make a command fail.
const char* kFakeKubectl = R"(#!/bin/bash
( IFS='|'; printf '%s\n' "$*" ) >> "$FAKE_KUBECTL_LOG"
user="${@: -1}"
case "$8" in
  register-user)
    if [[ " $FAKE_EXISTING " == *" $user "* ]]; then echo "Error: User already exists" >&2; exit 1; fi
    if [[ " $FAKE_REGISTER_FAIL " == *" $user "* ]]; then echo "  database unavailable"; echo "details on stderr  " >&2; exit 3; fi
    echo "User registered" ;;
  issue-compatibility-token)
    if [[ " $FAKE_TOKEN_FAIL " == *" $user "* ]]; then echo "token failure" >&2; exit 4; fi
    if [[ " $FAKE_NO_TOKEN " == *" $user "* ]]; then echo "  Issued nothing  "; exit 0; fi
    echo "INFO tokens look like mct_ followed by letters"
    echo "Compatibility token issued: mct_${user//-/_}_Xy9-end" ;;
esac
)";

// The common start of every logged call with the default namespace "matrix". The fake reads the
// mas-cli subcommand from $8, the element that follows this prefix.
const std::string kPrefix = "exec|-n|matrix|deployment/matrix-matrix-authentication-service|--|mas-cli|manage|";

class MatrixProvision : public ::testing::Test {
 protected:
  MatrixProvision() {
    std::filesystem::create_directories(bin);
    writeFile(bin + "/kubectl", kFakeKubectl, 0755);
  }

  // HOME and the credentials path both point into the temporary directory, and env entries
  // override the defaults.
  RunResult provision(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"matrix", "provision"});
    RunOptions options;
    options.env = {{"PATH", bin + ":/usr/bin:/bin"},
                   {"FAKE_KUBECTL_LOG", log},
                   {"HOME", dir.path()},
                   {"TALVO_CREDENTIALS_PATH", credentialsPath}};
    for (auto& [name, value] : env) options.env[name] = value;
    return runTalvo(args, options);
  }

  // One string per kubectl call, in the order the calls were made.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(log));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  json::Value credentials() const {
    auto parsed = json::parse(readFile(credentialsPath));
    return parsed ? *parsed : json::Value();
  }

  TempDir dir;
  std::string bin = dir.path() + "/bin";
  std::string log = dir.path() + "/kubectl.log";
  std::string credentialsPath = dir.path() + "/credentials.json";
};

// Each slot is registered and then given a token, and the dispatcher comes last. A numbered slot
// gets the display name "Claude VEL-1" while other slots keep their name in parentheses. "already
// exists" counts as not created but still gets a token.
TEST_F(MatrixProvision, ProvisionsSlotsAndDispatcherAndSaves) {
  writeFile(credentialsPath, R"({"talvo-slot-1":{"forgejo_token":"fj","forgejo_username":"claude-vel-1","matrix_token":"old"}})",
            0600);
  auto result = provision({"--operator", "vel", "--slot", "talvo-slot-1", "--slot", "scratch", "--dispatcher", "--save",
                           "--homeserver", "https://matrix.test"},
                          {{"FAKE_EXISTING", "claude-vel-scratch"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         kPrefix + "register-user|--yes|--no-admin|--display-name|Claude VEL-1|claude-vel-1",
                         kPrefix + "issue-compatibility-token|claude-vel-1",
                         kPrefix + "register-user|--yes|--no-admin|--display-name|Claude (scratch)|claude-vel-scratch",
                         kPrefix + "issue-compatibility-token|claude-vel-scratch",
                         kPrefix + "register-user|--yes|--no-admin|--display-name|Claude VEL Dispatcher|claude-vel-dispatcher",
                         kPrefix + "issue-compatibility-token|claude-vel-dispatcher",
                     }));
  // The token is taken from the "issued" line and ends before '-'. The INFO line's "mct_ " is not
  // taken. The MXID uses the homeserver's host. The username column pads to 20 characters without
  // truncating, so the 21-character dispatcher name pushes "yes" one place right.
  EXPECT_EQ(result.out,
            "SLOT                 USERNAME             CREATED  MXID                                          TOKEN\n" +
                std::string(120, '-') + "\n" +
                "talvo-slot-1         claude-vel-1         yes      @claude-vel-1:matrix.test                     "
                "mct_claude_vel_1_Xy9\n"
                "scratch              claude-vel-scratch   no       @claude-vel-scratch:matrix.test               "
                "mct_claude_vel_scratch_Xy9\n"
                "talvo-dispatcher     claude-vel-dispatcher yes      @claude-vel-dispatcher:matrix.test            "
                "mct_claude_vel_dispatcher_Xy9\n");
  // matrix_token is replaced and the Forgejo fields are kept. New slots and the dispatcher are
  // added with only Matrix fields.
  EXPECT_EQ(credentials(), json::parse(R"({
      "talvo-slot-1":{"forgejo_token":"fj","forgejo_username":"claude-vel-1",
                      "matrix_token":"mct_claude_vel_1_Xy9","matrix_mxid":"@claude-vel-1:matrix.test"},
      "scratch":{"matrix_token":"mct_claude_vel_scratch_Xy9","matrix_mxid":"@claude-vel-scratch:matrix.test"},
      "talvo-dispatcher":{"matrix_token":"mct_claude_vel_dispatcher_Xy9",
                          "matrix_mxid":"@claude-vel-dispatcher:matrix.test"}})")
                               .value());
}

TEST_F(MatrixProvision, PrintsJsonOnlyForLowerCaseJson) {
  auto json = provision({"--slot", "talvo-slot-1", "--format", "json", "--namespace", "chat", "--homeserver",
                         "http://hs.test"},
                        {{"FAKE_EXISTING", "talvo-slot-1-bot"}});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out, R"([
  {
    "slot": "talvo-slot-1",
    "username": "talvo-slot-1-bot",
    "mxid": "@talvo-slot-1-bot:hs.test",
    "token": "mct_talvo_slot_1_bot_Xy9",
    "created": false
  }
]
)");
  EXPECT_EQ(calls().at(0),
            "exec|-n|chat|deployment/matrix-matrix-authentication-service|--|mas-cli|manage|register-user|--yes|"
            "--no-admin|--display-name|Claude (talvo-slot-1)|talvo-slot-1-bot");
  EXPECT_FALSE(std::filesystem::exists(credentialsPath));

  auto upper = provision({"--slot", "talvo-slot-1", "--format", "JSON"});
  ASSERT_EQ(upper.exitCode, 0) << upper.err;
  EXPECT_EQ(upper.out.rfind("SLOT ", 0), 0u) << upper.out;
}

// --dispatcher alone is enough when --operator is given; no --slot is needed.
TEST_F(MatrixProvision, DispatcherAloneNeedsOnlyTheOperator) {
  auto result = provision({"--dispatcher", "--operator", "vel", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  auto rows = json::parse(result.out);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["slot"], "talvo-dispatcher");
  EXPECT_EQ((*rows)[0]["username"], "claude-vel-dispatcher");
}

// Slot 1 is saved before slot 2 fails. In the error, the exit status is followed by the command's
// stdout and then its stderr, each trimmed of surrounding spaces.
TEST_F(MatrixProvision, SecondSlotFailurePrintsNothingAndKeepsTheFirstSaved) {
  auto result = provision({"--operator", "vel", "--slot", "talvo-slot-1", "--slot", "talvo-slot-2", "--save"},
                          {{"FAKE_REGISTER_FAIL", "claude-vel-2"}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(endsWith(result.err, "\nslot talvo-slot-2: register \"claude-vel-2\": register-user \"claude-vel-2\": "
                                   "exit status 3\ndatabase unavailable\ndetails on stderr\n"))
      << result.err;
  EXPECT_EQ(credentials()["talvo-slot-1"]["matrix_token"], "mct_claude_vel_1_Xy9");
  EXPECT_FALSE(credentials().contains("talvo-slot-2"));
}

// Each case runs against a fresh call log but the same fixture, and only checks the exit code,
// empty stdout and the end of stderr.
TEST_F(MatrixProvision, ReportsEachFailureInItsWords) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string ending;
  };
  // In the last case no output was captured, so the message ends with an empty line.
  const Case cases[] = {
      {{"--operator", "vel"}, {}, "\nat least one --slot or --dispatcher is required\n"},
      {{"--slot", "talvo-slot-1", "--dispatcher"}, {}, "\n--dispatcher requires --operator\n"},
      {{"--operator", "vel", "--slot", "talvo-slot-1"},
       {{"FAKE_TOKEN_FAIL", "claude-vel-1"}},
       "\nslot talvo-slot-1: issue token for \"claude-vel-1\": issue-compatibility-token \"claude-vel-1\": "
       "exit status 4\ntoken failure\n"},
      {{"--operator", "vel", "--slot", "talvo-slot-1"},
       {{"FAKE_NO_TOKEN", "claude-vel-1"}},
       "\nslot talvo-slot-1: issue token for \"claude-vel-1\": issue-compatibility-token \"claude-vel-1\": "
       "no mct_ token in output:\nIssued nothing\n"},
      {{"--operator", "vel", "--dispatcher"},
       {{"FAKE_REGISTER_FAIL", "claude-vel-dispatcher"}},
       "\ndispatcher: register \"claude-vel-dispatcher\": register-user \"claude-vel-dispatcher\": exit status 3\n"
       "database unavailable\ndetails on stderr\n"},
      {{"--operator", "vel", "--slot", "talvo-slot-1"},
       {{"PATH", "/nonexistent"}},
       "\nslot talvo-slot-1: register \"claude-vel-1\": register-user \"claude-vel-1\": "
       "exec: \"kubectl\": executable file not found in $PATH\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    auto result = provision(c.args, c.env);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(endsWith(result.err, c.ending)) << result.err;
  }
}

// An unparsable credentials file only triggers a warning. The token is still printed, and the file
// keeps its original bytes.
TEST_F(MatrixProvision, SaveFailureWarnsAndGoesOn) {
  writeFile(credentialsPath, "[1,", 0600);
  auto result = provision({"--operator", "vel", "--slot", "talvo-slot-1", "--save", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err.rfind("warning: could not save credentials for talvo-slot-1: parsing " + credentialsPath, 0), 0u)
      << result.err;
  EXPECT_NE(result.out.find("mct_claude_vel_1_Xy9"), std::string::npos);
  EXPECT_EQ(readFile(credentialsPath), "[1,");
}

}  // namespace
}  // namespace talvo::testing
