// Slot detection from paths, the LAN address and the repository of the git remote.

#include "common/process.hpp"
#include "shell/slot.hpp"
#include "support/run_talvo.hpp"
#include "chdir_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace talvo::shell {
namespace {

struct SlotCase {
  std::string path;
  // An empty name also goes with port 0, meaning the path must be rejected.
  std::string name;  // empty: not inside a slot
  int port = 0;
};

// The innermost "talvo-slot-N" directory wins, and trailing text such as "-3-old" is allowed. N
// must parse as a positive number, so blanks and "+" are accepted, while a newline, a minus sign
// and overflow are rejected. Slot 0 does not count, so the outer slot 1 is used. Port is 19998 +
// N, so "talvo-slot- 7" gives 20005.
TEST(SlotInfoFromPath, FindsTheInnermostSlotDirectoryWalkingUpward) {
  const std::vector<SlotCase> cases = {
      {"/w/talvo-slot-2/src/pkg", "talvo-slot-2", 20000},
      {"/w/talvo-slot-1", "talvo-slot-1", 19999},
      {"/w/talvo-slot-2/", "talvo-slot-2", 20000},
      {"/a/talvo-slot-1/b/talvo-slot-4", "talvo-slot-4", 20002},
      {"/w/talvo-slot-3-old/x", "talvo-slot-3-old", 20001},
      {"/talvo-slot-1/talvo-slot-0/x", "talvo-slot-1", 19999},  // slot 0 does not count
      {"/w/talvo-slot- 7", "talvo-slot- 7", 20005},               // blanks before the digits
      {"/w/talvo-slot-+5", "talvo-slot-+5", 20003},               // an explicit sign
      {"rel/talvo-slot-6/sub", "talvo-slot-6", 20004},            // relative paths walk too
      {"/w/talvo-slot--5", "", 0},                                // negative
      {"/w/talvo-slot-x1", "", 0},
      {"/w/Talvo-slot-1", "", 0},
      {"/w/talvo-slot-\n5", "", 0},                               // a newline is not a blank here
      {"/w/talvo-slot-99999999999999999999", "", 0},              // out of range
      {"/", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto info = slotInfoFromPath(c.path);
    if (c.name.empty()) {
      ASSERT_FALSE(info);
      // The rejected path is quoted exactly as given.
      EXPECT_EQ(info.error().message(), "not inside a talvo-slot-N worktree (current path: " + c.path + ")");
    } else {
      ASSERT_TRUE(info) << info.error().message();
      EXPECT_EQ(info->name, c.name);
      EXPECT_EQ(info->port, c.port);
    }
  }
}

TEST(SlotPort, IsOffsetFrom19998) {
  EXPECT_EQ(slotPort(1), 19999);
  EXPECT_EQ(slotPort(3), 20001);
}

TEST(CurrentSlotInfo, UsesTheWorkingDirectory) {
  testing::TempDir dir;
  const std::string inner = dir.path() + "/talvo-slot-5/src";
  ASSERT_TRUE(process::runChecked({{"mkdir", "-p", inner}}));
  // The destructor moves back to the previous directory even when an ASSERT below returns early.
  testing::ScopedChdir inside(inner);
  auto info = currentSlotInfo();
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->name, "talvo-slot-5");
  EXPECT_EQ(info->port, 20003);
}

// A machine without a non-loopback IPv4 address may return this error instead, and the test
// accepts it.
TEST(LanIP, IsANonLoopbackDottedQuadOrTheNoAddressError) {
  auto address = lanIP();
  if (!address) {
    EXPECT_EQ(address.error().message(), "no non-loopback IPv4 address found");
    return;
  }
  in_addr parsed{};
  EXPECT_EQ(inet_pton(AF_INET, address->c_str(), &parsed), 1) << *address;
  // rfind at position 0 tests only the prefix, so any 127.x address fails.
  EXPECT_NE(address->rfind("127.", 0), 0u) << *address;
}

class GitRemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(process::runChecked({{"git", "init", "-q", dir.path()}}));
  }
  void setOrigin(const std::string& url) {
    ASSERT_TRUE(process::runChecked({{"git", "-C", dir.path(), "remote", "add", "origin", url}}));
  }
  testing::TempDir dir;
};

// The repo is the last two path segments with ".git" removed. This covers scp-style and bare
// "host:" forms, an ssh port, a group prefix and a local path.
TEST_F(GitRemoteTest, ParsesTheCommonRemoteForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"git@host:owner/name.git", "owner/name"},
      {"ssh://git@host:2222/owner/name", "owner/name"},
      {"https://host/owner/name.git", "owner/name"},
      {"https://host/group/owner/name", "owner/name"},
      {"host:owner/name", "owner/name"},
      {"/srv/git/owner/name.git", "owner/name"},
  };
  for (const auto& [url, repo] : cases) {
    SCOPED_TRACE(url);
    (void)process::run({{"git", "-C", dir.path(), "remote", "remove", "origin"}});
    setOrigin(url);
    // Entering the directory inside the loop restores the working directory after each case.
    testing::ScopedChdir inside(dir.path());
    auto found = repoFromGitRemote();
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, repo);
  }
}

TEST_F(GitRemoteTest, RemoteWithoutSlashCannotBeParsed) {
  setOrigin("just-a-name.git");
  testing::ScopedChdir inside(dir.path());
  auto found = repoFromGitRemote();
  ASSERT_FALSE(found);
  // Quoted after trimming and removing ".git".
  EXPECT_EQ(found.error().message(), "cannot parse repo from remote URL \"just-a-name\"");
}

TEST_F(GitRemoteTest, MissingOriginReportsTheGitFailure) {
  testing::ScopedChdir inside(dir.path());
  auto found = repoFromGitRemote();
  ASSERT_FALSE(found);
  // The git command's failure and exit status are passed through rather than replaced by a parse
  // error.
  EXPECT_THAT(found.error().message(), ::testing::StartsWith("git remote get-url origin: exit status "));
}

}  // namespace
}  // namespace talvo::shell
