// The naming rules, the compatibility-token scan and the password generator.

#include "provisioning/keycloak.hpp"
#include "provisioning/mas_cli.hpp"
#include "provisioning/matrix_provision.hpp"
#include "provisioning/password.hpp"
#include "provisioning/slot_username.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace talvo::provisioning {
namespace {

// The cases expect this rule: with no operator name the username is the slot plus "-bot" and the
// display name is always "Claude (slot)". With an operator, a run of ASCII digits after the last
// hyphen becomes "claude-<operator>-<digits>" and "Claude <OPERATOR>-<digits>". So "a-1-2" gives
// "claude-vel-2" and "07" keeps its zero. Otherwise the whole slot is kept and parenthesised, as
// with "slot-", "7" and the Arabic-Indic digit. The operator is kept as given in the username and
// upper-cased only in the display name.
TEST(SlotUsername, FollowsTheOperatorRule) {
  struct Case {
    std::string operatorName, slot, username, displayName;
  };
  const Case cases[] = {
      {"", "talvo-slot-1", "talvo-slot-1-bot", "Claude (talvo-slot-1)"},
      {"", "main", "main-bot", "Claude (main)"},
      {"vel", "talvo-slot-1", "claude-vel-1", "Claude VEL-1"},
      {"vel", "talvo-slot-12", "claude-vel-12", "Claude VEL-12"},
      {"vel", "talvo-slot-07", "claude-vel-07", "Claude VEL-07"},
      {"vel", "main", "claude-vel-main", "Claude (main)"},
      {"vel", "slot-3b", "claude-vel-slot-3b", "Claude (slot-3b)"},
      {"vel", "scratch", "claude-vel-scratch", "Claude (scratch)"},
      {"vel", "a-1-2", "claude-vel-2", "Claude VEL-2"},
      {"vel", "slot-", "claude-vel-slot-", "Claude (slot-)"},
      {"vel", "7", "claude-vel-7", "Claude (7)"},
      {"vel", "-5", "claude-vel-5", "Claude VEL-5"},
      {"vel", "slot-\u0663", "claude-vel-slot-\u0663", "Claude (slot-\u0663)"},
      {"Vel", "talvo-slot-3", "claude-Vel-3", "Claude VEL-3"},
  };
  for (const auto& c : cases) {
    // Labels any failure with its row, since the loop alone would not say which case failed.
    SCOPED_TRACE(c.operatorName + " / " + c.slot);
    EXPECT_EQ(slotUsername(c.operatorName, c.slot), c.username);
    EXPECT_EQ(slotDisplayName(c.operatorName, c.slot), c.displayName);
  }
}

TEST(ServerName, DropsOneSchemeOnly) {
  EXPECT_EQ(serverNameOf("https://matrix.test"), "matrix.test");
  EXPECT_EQ(serverNameOf("http://matrix.test"), "matrix.test");
  EXPECT_EQ(serverNameOf("matrix.test"), "matrix.test");
  EXPECT_EQ(serverNameOf("https://http://x"), "x");
  EXPECT_EQ(serverNameOf("http://https://x"), "https://x");
}

// A token is "mct_" followed by at least one letter, digit or underscore. A hyphen ends it, it may
// start inside a word, a bare "mct_" is skipped in favour of a later full one, and an upper-case
// prefix is not matched. No match gives an empty string.
TEST(CompatibilityToken, TakesTheFirstCompleteRun) {
  const std::map<std::string, std::string> cases = {
      {"token: mct_AbC_123\n", "mct_AbC_123"},
      {"mct_abc-def", "mct_abc"},
      {"see mct_ docs; then mct_x9", "mct_x9"},
      {"xmct_inner", "mct_inner"},
      {"mct_one mct_two", "mct_one"},
      {"no token here", ""},
      {"mct_", ""},
      {"MCT_upper", ""},
  };
  for (const auto& [text, token] : cases) EXPECT_EQ(parseCompatibilityToken(text), token) << text;
}

// Each single quote becomes '\'' (close, escaped quote, reopen), so "''" turns into two such
// groups between the outer quotes. Blanks, ";" and "$(x)" stay literal inside single quotes.
TEST(ShellQuote, MakesOneWord) {
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_EQ(shellQuote("plain"), "'plain'");
  EXPECT_EQ(shellQuote("O'Brien"), "'O'\\''Brien'");
  EXPECT_EQ(shellQuote("''"), "''\\'''\\'''");
  EXPECT_EQ(shellQuote("a b;$(x)"), "'a b;$(x)'");
}

TEST(KeycloakScript, LogsInThenCreates) {
  KeycloakAddUserOptions options;
  options.email = "ada@example.org";
  // The admin password is double-quoted so the shell expands the variable at run time. "&&" runs
  // the user creation only if the login succeeded. The email doubles as the username, and the
  // empty names are still passed as ''.
  EXPECT_EQ(keycloakAddUserScript(options),
            "/opt/bitnami/keycloak/bin/kcadm.sh config credentials --config /tmp/kcadm.config "
            "--server http://localhost:8080 --realm master --user keycloak --password \"$KEYCLOAK_ADMIN_PASSWORD\" && "
            "/opt/bitnami/keycloak/bin/kcadm.sh create users --config /tmp/kcadm.config -r 'kube' "
            "-s email='ada@example.org' -s username='ada@example.org' -s enabled=true -s emailVerified=true "
            "-s firstName='' -s lastName=''");
}

TEST(RandomPassword, HasLengthAlphabetAndVaries) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto password = randomPassword();
    ASSERT_TRUE(password) << password.error().message();
    ASSERT_EQ(password->size(), 32u);
    EXPECT_TRUE(std::all_of(password->begin(), password->end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    })) << *password;
    seen.insert(*password);
  }
  // With 62^32 possible passwords, a repeat among 50 fair draws is practically impossible, so any
  // duplicate points to a generator that repeats.
  EXPECT_EQ(seen.size(), 50u);
}

// A plain byte % 62 would give a to h (the first 8 characters) 5/256 instead of 4/256: a
// quarter more often. Over 64,000 characters that excess is about 25 standard deviations
// of the group mean, while a fair source stays within a few percent.
TEST(RandomPassword, HasNoModuloBias) {
  std::map<char, int> counts;
  for (int i = 0; i < 2000; ++i) {
    auto password = randomPassword();
    ASSERT_TRUE(password);
    for (char c : *password) ++counts[c];
  }
  // 2000 passwords of 32 characters give 64,000 characters, about 1032 per symbol, so every one of
  // the 62 must have appeared.
  ASSERT_EQ(counts.size(), 62u);
  double first = 0, rest = 0;
  for (const auto& [c, n] : counts) (c >= 'a' && c <= 'h' ? first : rest) += n;
  // Averaging per group makes a fair source come out near 1.0, while byte % 62 would give about
  // 5/4 = 1.25. That lies outside the 0.9 to 1.1 window, which still allows for ordinary random
  // spread.
  const double ratio = (first / 8) / (rest / 54);
  EXPECT_GT(ratio, 0.9);
  EXPECT_LT(ratio, 1.1);
}

}  // namespace
}  // namespace talvo::provisioning
