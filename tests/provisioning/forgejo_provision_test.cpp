// `talvo forgejo provision` against a fake Forgejo over HTTPS.

#include "common/json.hpp"
#include "provisioning/test_files.hpp"
#include "support/fake_forge_admin.hpp"
#include "support/run_talvo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace talvo::testing {
namespace {

// Admin token the fake forge is built with and that provision() sends as FORGEJO_TOKEN; a request
// with any other token gets HTTP 401, as NeedsSlotsAndAToken checks.
const std::string kAdminToken = "admin-token";

// Checks the shape expected of a generated password: exactly 32 characters, each an ASCII letter
// or digit. A 31-character string, or one containing '-' or '_', fails.
bool isPassword(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// Builds the expected text output: a header with fixed-width columns, a rule of 90 dashes, then
// each row followed by a newline. An empty vector gives just the header and the rule.
std::string table(const std::vector<std::string>& rows) {
  std::string out = "SLOT                 USERNAME                       CREATED  TOKEN\n" + std::string(90, '-') + "\n";
  for (const auto& row : rows) out += row + "\n";
  return out;
}

class ForgejoProvision : public ::testing::Test {
 protected:
  // Prepends "forgejo provision --host <fake> --email-domain bots.test" to args. A test that
  // passes its own --host later on the command line therefore overrides this one. Entries in env
  // are applied after the defaults, so they replace them.
  RunResult provision(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                      std::vector<std::string> unset = {}) {
    args.insert(args.begin(), {"forgejo", "provision", "--host", forge.hostPort(), "--email-domain", "bots.test"});
    RunOptions options;
    options.env = {{"SSL_CERT_FILE", testCertificates().caFile},
                   {"HOME", home.path()},
                   {"TALVO_CREDENTIALS_PATH", credentialsPath},
                   {"FORGEJO_TOKEN", kAdminToken}};
    for (auto& [name, value] : env) options.env[name] = value;
    // SSL_CERT_DIR is always unset, so an inherited value cannot take part in certificate lookup
    // beside the CA file.
    options.unsetEnv = {"SSL_CERT_DIR"};
    // Each name in unset is erased from the env map and also listed for removal, so neither the
    // default nor an inherited value reaches the child.
    for (const auto& name : unset) {
      options.env.erase(name);
      options.unsetEnv.push_back(name);
    }
    return runTalvo(args, options);
  }

  // If the file's content does not parse, this returns a default json::Value, so a comparison
  // fails instead of the test dereferencing an empty result.
  json::Value credentials() const {
    auto parsed = json::parse(readFile(credentialsPath));
    return parsed ? *parsed : json::Value();
  }

  // Reduces each recorded request to "METHOD path", dropping the query string and keeping arrival
  // order, so a whole call sequence can be compared at once.
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto& r : forge.requests()) lines.push_back(r.method + " " + r.path);
    return lines;
  }

  // Declaration order matters: home must be constructed before credentialsPath, whose initialiser
  // calls home.path().
  FakeForgeAdmin forge{kAdminToken};
  TempDir home;
  std::string credentialsPath = home.path() + "/talvo/credentials.json";
};

TEST_F(ForgejoProvision, CreatesAccountSetsPasswordMakesTokenAndGrantsAccess) {
  // The run is bracketed by two timestamps so the seconds embedded in the token name can be
  // bounded below.
  const auto before = std::time(nullptr);
  const auto result = provision({"--operator", "vel", "--slot", "talvo-slot-1", "--repo", "corvane/talvo", "--save"});
  const auto after = std::time(nullptr);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The username comes from the operator and the slot's trailing number: operator "vel" with slot
  // "talvo-slot-1" gives "claude-vel-1".
  EXPECT_EQ(result.out, table({"talvo-slot-1         claude-vel-1                   yes      tok-claude-vel-1-1"}));

  // The call order is: look the user up, create the account, replace its password, create a token
  // as that user, then grant repo access.
  EXPECT_EQ(requestLines(), (std::vector<std::string>{
                                "GET /api/v1/admin/users",
                                "POST /api/v1/admin/users",
                                "PATCH /api/v1/admin/users/claude-vel-1",
                                "POST /api/v1/users/claude-vel-1/tokens",
                                "PUT /api/v1/repos/corvane/talvo/collaborators/claude-vel-1",
                            }));
  const auto requests = forge.requests();
  // The lookup searches by username with a limit of 50. A search can list near matches, which the
  // next test covers.
  EXPECT_EQ(requests[0].query, "limit=50&search=claude-vel-1");
  for (const auto& r : requests) {
    SCOPED_TRACE(r.method + " " + r.path);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("Accept"), "application/json");
    // Only token creation authenticates as the bot, using Basic auth. Every other call uses the
    // admin token header. rfind(prefix, 0) == 0 is a starts-with check.
    const bool asUser = r.path == "/api/v1/users/claude-vel-1/tokens";
    EXPECT_EQ(r.header("Authorization").rfind(asUser ? "Basic " : "token admin-token", 0), 0u);
  }

  // The creation password is replaced at once; the token is made with the new one (the fake
  // refuses any other), and neither password appears anywhere in the output.
  const auto account = forge.accounts().at("claude-vel-1");
  // The account has two passwords: the one sent at creation and the replacement sent in the PATCH.
  ASSERT_EQ(account.passwords.size(), 2u);
  EXPECT_TRUE(isPassword(account.passwords[0])) << account.passwords[0];
  EXPECT_TRUE(isPassword(account.passwords[1])) << account.passwords[1];
  EXPECT_NE(account.passwords[0], account.passwords[1]);
  for (const auto& password : account.passwords) {
    EXPECT_EQ(result.out.find(password), std::string::npos);
    EXPECT_EQ(result.err.find(password), std::string::npos);
    EXPECT_EQ(readFile(credentialsPath).find(password), std::string::npos);
  }
  EXPECT_EQ(account.email, "claude-vel-1@bots.test");

  // Bodies carry their keys in lexical order.
  EXPECT_EQ(requests[1].body, R"({"email":"claude-vel-1@bots.test","login_name":"claude-vel-1",)"
                              R"("must_change_password":false,"password":")" +
                                  account.passwords[0] + R"(","send_notify":false,"source_id":0,"username":"claude-vel-1"})");
  // The PATCH carries passwords[1], the password the token request had to use.
  EXPECT_EQ(requests[2].body,
            R"({"login_name":"claude-vel-1","password":")" + account.passwords[1] + R"(","source_id":0})");
  auto tokenBody = json::parse(requests[3].body);
  ASSERT_TRUE(tokenBody);
  // The name must start with "talvo-slot-" followed only by digits. For a run at second T,
  // "talvo-slot-T" parses back to T, which must lie between before and after.
  EXPECT_EQ(requests[3].body.rfind(R"({"name":"talvo-slot-)", 0), 0u) << requests[3].body;
  // The scopes are compared as a JSON array, so their order counts.
  EXPECT_EQ((*tokenBody)["scopes"], json::Value({"write:repository", "write:issue", "read:user"}));
  const auto seconds = std::stoll((*tokenBody)["name"].get<std::string>().substr(std::string("talvo-slot-").size()));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(requests[4].body, R"({"permission":"write"})");

  // Only the token and the username are stored under the slot key. Neither password is written to
  // the file.
  EXPECT_EQ(credentials(), json::parse(R"({"talvo-slot-1":{"forgejo_token":"tok-claude-vel-1-1",
                                           "forgejo_username":"claude-vel-1"}})")
                               .value());
}

// Covers two slots where the second account already exists, with JSON output.
TEST_F(ForgejoProvision, ExistingAccountGetsNewPasswordAndTokenOnly) {
  forge.addAccount("claude-vel-2");
  // The lookup must match the username exactly, not take the first search hit.
  forge.addAccount("claude-vel-10");  // a search for claude-vel-1 lists it, but it is not a match
  // In this output the JSON keys are capitalised and Created is a boolean.
  const auto result = provision({"--operator", "vel", "--slot", "talvo-slot-1", "--slot", "talvo-slot-2", "--format", "json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, R"([
  {
    "Slot": "talvo-slot-1",
    "Username": "claude-vel-1",
    "Token": "tok-claude-vel-1-1",
    "Created": true
  },
  {
    "Slot": "talvo-slot-2",
    "Username": "claude-vel-2",
    "Token": "tok-claude-vel-2-2",
    "Created": false
  }
]
)");
  const auto lines = requestLines();
  // Only one create call was made; claude-vel-2 was reused.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "POST /api/v1/admin/users"), 1);
  const auto existing = forge.accounts().at("claude-vel-2");
  // The existing account still gets its password replaced, giving two entries, and a token.
  ASSERT_EQ(existing.passwords.size(), 2u);
  EXPECT_TRUE(isPassword(existing.passwords[1]));
  // The email stays as addAccount set it, because the password PATCH does not carry an email.
  EXPECT_EQ(existing.email, "claude-vel-2@before.test");
  // Nothing was saved because --save was not given.
  EXPECT_FALSE(std::filesystem::exists(credentialsPath));  // no --save
}

// Without --operator the username is "<slot>-bot". The second run sees the account made by the
// first, so Created is "no". An unknown format such as "yaml" falls back to the table instead of
// failing.
TEST_F(ForgejoProvision, PrintsShellLinesAndFallsBackToTheTable) {
  auto shell = provision({"--slot", "talvo-slot-1", "--format", "shell"});
  ASSERT_EQ(shell.exitCode, 0) << shell.err;
  EXPECT_EQ(shell.out, "--slot-token talvo-slot-1=tok-talvo-slot-1-bot-1\n");

  auto yaml = provision({"--slot", "talvo-slot-1", "--format", "yaml"});
  ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
  EXPECT_EQ(yaml.out, table({"talvo-slot-1         talvo-slot-1-bot               no       tok-talvo-slot-1-bot-2"}));
}

// One malformed --repo among several fails the whole run before the forge receives anything.
TEST_F(ForgejoProvision, RepoValuesAreCheckedBeforeAnyRequest) {
  auto bad = provision({"--slot", "s-1", "--repo", "corvane/talvo", "--repo", "corvane"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(endsWith(bad.err, "\n--repo \"corvane\" must be in owner/repo format\n")) << bad.err;
  EXPECT_TRUE(forge.requests().empty());

  // Everything after the first "/" is the name.
  auto nested = provision({"--slot", "s-1", "--operator", "vel", "--repo", "corvane/talvo/x"});
  ASSERT_EQ(nested.exitCode, 0) << nested.err;
  ASSERT_EQ(forge.grants().size(), 1u);
  EXPECT_EQ(forge.grants()[0].repo, "corvane/talvo/x");
  EXPECT_EQ(forge.grants()[0].login, "claude-vel-1");
  EXPECT_EQ(forge.grants()[0].permission, "write");
}

// An HTTP 422 from the collaborator PUT is treated as already granted, so the run still succeeds
// and prints the token.
TEST_F(ForgejoProvision, CollaboratorAnswer422CountsAsGranted) {
  forge.override("PUT", "/api/v1/repos/corvane/talvo/collaborators/claude-vel-1", {422, R"({"message":"exists"})"});
  auto result = provision({"--slot", "talvo-slot-1", "--operator", "vel", "--repo", "corvane/talvo", "--format", "shell"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "--slot-token talvo-slot-1=tok-claude-vel-1-1\n");
}

// Slots are handled in order, and each is saved as soon as it completes. Slot 1 is stored, slot 2
// fails at token creation, and slot 3 is never contacted. Output is printed only after every slot
// succeeds, so stdout stays empty.
TEST_F(ForgejoProvision, FailureOnSecondSlotPrintsNothingButKeepsFirstSlotSaved) {
  forge.override("POST", "/api/v1/users/claude-vel-2/tokens", {500, "  boom\n"});
  auto result = provision({"--operator", "vel", "--slot", "talvo-slot-1", "--slot", "talvo-slot-2", "--slot",
                           "talvo-slot-3", "--save"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // The response body "  boom\n" appears trimmed as "boom".
  EXPECT_TRUE(endsWith(result.err, "\ngenerating token for \"claude-vel-2\": generate token for \"claude-vel-2\": "
                                   "HTTP 500: boom\n"))
      << result.err;
  EXPECT_EQ(credentials(), json::parse(R"({"talvo-slot-1":{"forgejo_token":"tok-claude-vel-1-1",
                                           "forgejo_username":"claude-vel-1"}})")
                               .value());
  for (const auto& line : requestLines()) EXPECT_EQ(line.find("claude-vel-3"), std::string::npos) << line;
}

// Saving merges into the existing file. The slot's forgejo_token is overwritten, forgejo_username
// is added, its Matrix fields are kept, and other slots are left untouched.
TEST_F(ForgejoProvision, SaveKeepsOtherFieldsAndSlots) {
  std::filesystem::create_directories(home.path() + "/talvo");
  writeFile(credentialsPath, R"({"talvo-slot-1":{"forgejo_token":"old","matrix_token":"mct_m","matrix_mxid":"@m:hs"},
                                 "talvo-dispatcher":{"matrix_token":"mct_d"}})",
            0600);
  auto result = provision({"--slot", "talvo-slot-1", "--operator", "vel", "--save"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(credentials(), json::parse(R"({
      "talvo-slot-1":{"forgejo_token":"tok-claude-vel-1-1","forgejo_username":"claude-vel-1",
                      "matrix_token":"mct_m","matrix_mxid":"@m:hs"},
      "talvo-dispatcher":{"matrix_token":"mct_d"}})")
                               .value());
}

// An unparsable credentials file turns saving into a warning that starts with "parsing <path>: ".
// The run still exits 0 and prints the token, and the file is left byte for byte as it was.
TEST_F(ForgejoProvision, SaveFailureWarnsAndGoesOn) {
  std::filesystem::create_directories(home.path() + "/talvo");
  writeFile(credentialsPath, "{broken", 0600);
  auto result = provision({"--slot", "talvo-slot-1", "--operator", "vel", "--save", "--format", "shell"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "--slot-token talvo-slot-1=tok-claude-vel-1-1\n");
  EXPECT_EQ(result.err.rfind("warning: could not save credentials for talvo-slot-1: parsing " + credentialsPath + ": ", 0),
            0u)
      << result.err;
  EXPECT_EQ(readFile(credentialsPath), "{broken");
}

// --admin-token wins over FORGEJO_TOKEN, which is set to a wrong value here. Trailing slashes on
// the later --host are trimmed, so the first path has no doubled slash.
TEST_F(ForgejoProvision, AdminTokenFlagComesFirstAndHostMayEndInSlash) {
  auto result = provision({"--slot", "talvo-slot-1", "--admin-token", kAdminToken, "--host", forge.hostPort() + "//",
                           "--format", "shell"},
                          {{"FORGEJO_TOKEN", "wrong"}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(forge.requests().at(0).path, "/api/v1/admin/users");
}

// Each case overrides one endpoint and checks that the last stderr line starts with the expected
// message. Bodies are trimmed, a 200 from create or token creation counts as failure, a 201 with
// an empty sha1 is rejected, and an object where the lookup expects its list fails to parse.
TEST_F(ForgejoProvision, ReportsEachFailureInItsWords) {
  struct Case {
    std::string name;
    std::string method, path;
    CannedResponse answer;
    std::string message;
  };
  const std::string users = "/api/v1/admin/users";
  const Case cases[] = {
      {"lookup status", "GET", users, {500, "oops"}, "checking user \"claude-vel-1\": GET admin/users returned HTTP 500"},
      {"lookup body", "GET", users, {200, "{\"login\":"}, "checking user \"claude-vel-1\": parse admin users: "},
      {"lookup shape", "GET", users, {200, "{}"}, "checking user \"claude-vel-1\": parse admin users: "},
      {"create", "POST", users, {400, " bad request \n"},
       "creating user \"claude-vel-1\": create user \"claude-vel-1\": HTTP 400: bad request"},
      {"create 200", "POST", users, {200, "{}"}, "creating user \"claude-vel-1\": create user \"claude-vel-1\": HTTP 200: {}"},
      {"password", "PATCH", users + "/claude-vel-1", {403, "forbidden"},
       "setting password for \"claude-vel-1\": set password for \"claude-vel-1\": HTTP 403: forbidden"},
      {"token status", "POST", "/api/v1/users/claude-vel-1/tokens", {200, R"({"sha1":"x"})"},
       "generating token for \"claude-vel-1\": generate token for \"claude-vel-1\": HTTP 200: {\"sha1\":\"x\"}"},
      {"token sha1", "POST", "/api/v1/users/claude-vel-1/tokens", {201, R"({"id":1,"sha1":""})"},
       "generating token for \"claude-vel-1\": generate token for \"claude-vel-1\": response missing sha1 field"},
      {"token body", "POST", "/api/v1/users/claude-vel-1/tokens", {201, "<html>"},
       "generating token for \"claude-vel-1\": parse token response: "},
      {"grant", "PUT", "/api/v1/repos/corvane/talvo/collaborators/claude-vel-1", {403, "no\n"},
       "granting \"claude-vel-1\" access to corvane/talvo: add collaborator \"claude-vel-1\" to corvane/talvo: "
       "HTTP 403: no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case keeps overrides and recorded requests from leaking between cases. The
    // options are built here because provision() is tied to the fixture's forge.
    FakeForgeAdmin fresh(kAdminToken);
    fresh.override(c.method, c.path, c.answer);
    RunOptions options;
    options.env = {{"SSL_CERT_FILE", testCertificates().caFile}, {"FORGEJO_TOKEN", kAdminToken}, {"HOME", home.path()},
                   {"TALVO_CREDENTIALS_PATH", credentialsPath}};
    auto result = runTalvo({"forgejo", "provision", "--host", fresh.hostPort(), "--operator", "vel", "--slot",
                            "talvo-slot-1", "--repo", "corvane/talvo"},
                           options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    // The command shell prints the message last, on a line of its own.
    const auto lastLine = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
    EXPECT_EQ(lastLine.rfind(c.message, 0), 0u) << result.err;
  }
}

TEST_F(ForgejoProvision, NeedsSlotsAndAToken) {
  auto noSlot = provision({"--operator", "vel"});
  EXPECT_EQ(noSlot.exitCode, 1);
  EXPECT_TRUE(endsWith(noSlot.err, "\nat least one --slot is required\n")) << noSlot.err;

  // FORGEJO_TOKEN is removed entirely and HOME points at an empty temporary directory.
  auto noToken = provision({"--slot", "talvo-slot-1"}, {}, {"FORGEJO_TOKEN"});
  EXPECT_EQ(noToken.exitCode, 1);
  EXPECT_TRUE(endsWith(noToken.err, "\nno Forgejo token: no token found; set FORGEJO_TOKEN or configure tea "
                                    "(set --admin-token or FORGEJO_TOKEN, or configure tea)\n"))
      << noToken.err;

  // With a rejected token the first lookup gets 401 and the run stops after exactly one request.
  auto wrongToken = provision({"--slot", "talvo-slot-1", "--admin-token", "nope"});
  EXPECT_TRUE(endsWith(wrongToken.err, "\nchecking user \"talvo-slot-1-bot\": GET admin/users returned HTTP 401\n"))
      << wrongToken.err;
  EXPECT_EQ(forge.requests().size(), 1u);
}

}  // namespace
}  // namespace talvo::testing
