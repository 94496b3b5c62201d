// Forgejo token lookup (environment, then the tea configuration) and the Matrix token order.

#include "shell/credentials.hpp"
#include "shell/tokens.hpp"
#include "shell/url_host.hpp"
#include "support/run_talvo.hpp"
#include "chdir_guard.hpp"
#include "scoped_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace talvo::shell {
namespace {

// The exact error text resolveToken gives when neither FORGEJO_TOKEN nor any tea login yields a
// token; both failure tests compare against it.
const std::string kNoToken = "no token found; set FORGEJO_TOKEN or configure tea";

// Points HOME at a fresh temporary directory and removes FORGEJO_TOKEN, so the lookup sees only
// the config files a test writes under that home.
class TeaConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", home.path());
    env.unset("FORGEJO_TOKEN");
  }
  void writeFile(const std::string& relative, const std::string& content) {
    const std::string path = home.path() + "/" + relative;
    // Parent directory of the target: ".config/tea/config.yml" gives <home>/.config/tea. The
    // single quotes in the mkdir -p command keep the space in the Application Support path from
    // splitting it.
    std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    std::ofstream(path) << content;
  }
  void writeLinuxConfig(const std::string& content) { writeFile(".config/tea/config.yml", content); }
  // The two tea locations the tests use. The fallback test shows that the .config file is read
  // first and this one second.
  void writeMacConfig(const std::string& content) { writeFile("Library/Application Support/tea/config.yml", content); }

  testing::TempDir home;
  testing::ScopedEnv env;
};

TEST_F(TeaConfigTest, EnvironmentTokenWinsOverTheConfiguration) {
  writeLinuxConfig("logins:\n  - url: https://forge.example.com\n    token: from-tea\n");
  env.set("FORGEJO_TOKEN", "from-env");
  EXPECT_EQ(resolveToken("forge.example.com").value(), "from-env");
  // An empty FORGEJO_TOKEN counts as absent, so resolution falls through to the config login.
  env.set("FORGEJO_TOKEN", "");
  EXPECT_EQ(resolveToken("forge.example.com").value(), "from-tea");
}

// The expectations show that matching compares the host parsed from each login url, exactly and
// case-sensitively. Port, user info, path and IPv6 brackets are dropped, a url without a scheme
// has no host, and an unparsable url is skipped without failing the file.
TEST_F(TeaConfigTest, MatchesTheUrlHostWithoutPortOrBrackets) {
  writeLinuxConfig(R"(
other: ignored
logins:
  - name: first
    url: forge.example.com
    token: no-scheme-never-matches
  - url: https://Forge.Example.com
    token: case-differs
  - url: "https://forge.example.com:bad"
    token: unparsable-url
  - url: https://user@forge.example.com:3000/path?x=1
    token: with-port
  - url: http://[::1]:3000
    token: ipv6
  - url: https://numbers.example.com
    token: 12345
)");
  EXPECT_EQ(tokenFromTeaConfig("forge.example.com"), "with-port");
  EXPECT_EQ(tokenFromTeaConfig("::1"), "ipv6");
  EXPECT_EQ(tokenFromTeaConfig("numbers.example.com"), "12345");  // a YAML number reads as text
  EXPECT_EQ(tokenFromTeaConfig("Forge.Example.com"), "case-differs");
  EXPECT_EQ(tokenFromTeaConfig("unknown.example.com"), "");
}

// The first login whose host matches ends the search across both files. Its empty token therefore
// hides the later login and the second file, and resolveToken reports this as no token.
TEST_F(TeaConfigTest, FirstMatchingLoginEndsTheSearchEvenWithAnEmptyToken) {
  writeLinuxConfig(
      "logins:\n"
      "  - url: https://forge.example.com\n"
      "    token: \"\"\n"
      "  - url: https://forge.example.com\n"
      "    token: later\n");
  writeMacConfig("logins:\n  - url: https://forge.example.com\n    token: second-file\n");
  EXPECT_EQ(tokenFromTeaConfig("forge.example.com"), "");
  auto token = resolveToken("forge.example.com");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), kNoToken);
}

TEST_F(TeaConfigTest, UnusableFirstFileIsPassedOverForTheSecond) {
  writeMacConfig("logins:\n  - url: https://forge.example.com\n    token: second-file\n");
  // Each broken shape (an unclosed flow sequence, logins that are not a list, a top-level list, a
  // url that is not text) makes the first file unusable as a whole, so the lookup moves on to the
  // second.
  for (const std::string broken : {"logins: [unclosed", "logins: just-text", "- a\n- list\n",
                                   "logins:\n  - url: [1, 2]\n    token: x\n"}) {
    SCOPED_TRACE(broken);
    writeLinuxConfig(broken);
    EXPECT_EQ(tokenFromTeaConfig("forge.example.com"), "second-file");
  }
  // A valid first file without a match also leads on to the second.
  writeLinuxConfig("logins:\n  - url: https://elsewhere.example.com\n    token: x\n");
  EXPECT_EQ(tokenFromTeaConfig("forge.example.com"), "second-file");
}

TEST_F(TeaConfigTest, NoConfigurationAtAllFails) {
  auto token = resolveToken("forge.example.com");
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), kNoToken);
}

// nullopt means the url does not parse; an empty string means it parses but has no host. The zone
// case shows the brackets stripped and %25 decoded into '%'.
TEST(UrlHostname, FollowsStrictUrlParsing) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://forge.example.com", "forge.example.com"},
      {"https://forge.example.com:3000/", "forge.example.com"},
      {"https://u:p@forge.example.com/x#frag", "forge.example.com"},
      {"http://[fe80::1%25eth0]:80", "fe80::1%eth0"},
      {"forge.example.com", ""},             // a path, no host
      {"forge.example.com:3000", ""},        // scheme "forge.example.com", opaque
      {"//forge.example.com/x", "forge.example.com"},
      {"https://forge.example.com:x", std::nullopt},
      {"https://bad host", std::nullopt},
      {"https://[::1", std::nullopt},
      {":nothing", std::nullopt},
      {"https://host/\x01", std::nullopt},
  };
  for (const auto& [url, host] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(urlHostname(url), host);
  }
}

// Clears both Matrix token variables and points the credentials store at a file in a temporary
// directory. It also creates a slot directory, with a subdirectory, and an unrelated directory to
// run from.
class MatrixTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.unset("MATRIX_TOKEN");
    env.unset("MATRIX_BOT_TOKEN");
    env.set("TALVO_CREDENTIALS_PATH", dir.file("credentials.json"));
    ASSERT_EQ(std::system(("mkdir -p '" + dir.path() + "/talvo-slot-3/src' '" + dir.path() + "/outside'").c_str()), 0);
  }
  testing::TempDir dir;
  testing::ScopedEnv env;
};

TEST_F(MatrixTokenTest, OrderIsEnvironmentThenSlotEntryThenBotToken) {
  ASSERT_TRUE(saveSlotCredentials("talvo-slot-3", "", "", "slot-token", "@slot3:example.com"));
  env.set("MATRIX_BOT_TOKEN", "bot-token");
  {
    // Running from a subdirectory of the slot still picks up the slot's saved entry.
    testing::ScopedChdir inside(dir.path() + "/talvo-slot-3/src");
    EXPECT_EQ(resolveMatrixToken().value(), "slot-token");
    env.set("MATRIX_TOKEN", "env-token");
    EXPECT_EQ(resolveMatrixToken().value(), "env-token");
    env.unset("MATRIX_TOKEN");
  }
  // Outside any slot directory the saved slot entry does not apply, so the bot token is used.
  testing::ScopedChdir outside(dir.path() + "/outside");
  EXPECT_EQ(resolveMatrixToken().value(), "bot-token");
}

TEST_F(MatrixTokenTest, BrokenCredentialsFallThroughSilently) {
  std::ofstream(dir.file("credentials.json")) << "{broken";
  // Unparsable credentials produce neither an error of their own nor a token. The lookup carries
  // on to MATRIX_BOT_TOKEN and fails only when that is unset too.
  testing::ScopedChdir inside(dir.path() + "/talvo-slot-3");
  auto token = resolveMatrixToken();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(),
            "no Matrix token found; set MATRIX_TOKEN, run 'talvo matrix provision --save', or set MATRIX_BOT_TOKEN");
  env.set("MATRIX_BOT_TOKEN", "bot-token");
  EXPECT_EQ(resolveMatrixToken().value(), "bot-token");
}

}  // namespace
}  // namespace talvo::shell
