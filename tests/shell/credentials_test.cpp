// The credentials file: location, loading, merging saves, file modes and concurrent savers.

#include "shell/credentials.hpp"
#include "support/run_talvo.hpp"
#include "scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace talvo::shell {
namespace {

using ::testing::StartsWith;

// Reads in text mode with no error check, so a missing file reads as an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// lstat reports a symbolic link's own mode rather than its target's, and the mask keeps only the
// permission and special bits.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A directory that cannot be opened yields an empty list.
std::vector<std::string> directoryEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under umask 022 a directory created with default permissions comes out 0755, so the 0700 and
    // 0600 checks can only pass if the save code asks for those modes itself.
    oldMask = ::umask(022);
    // The "nested" directories do not exist yet, so the first save has to create the whole chain.
    path = dir.path() + "/nested/talvo/credentials.json";
    env.set("TALVO_CREDENTIALS_PATH", path);
  }
  void TearDown() override { ::umask(oldMask); }
  void write(const std::string& content) {
    // Only tests that plant a file themselves create the directories here.
    ASSERT_EQ(std::system(("mkdir -p '" + dir.path() + "/nested/talvo'").c_str()), 0);
    std::ofstream(path) << content;
  }

  mode_t oldMask = 0;
  testing::TempDir dir;
  testing::ScopedEnv env;
  std::string path;
};

TEST_F(CredentialsTest, PathComesFromTheVariableElseTheHomeDirectory) {
  EXPECT_EQ(credentialsPath(), path);
  // An empty variable counts as unset and falls back to HOME, and the trailing slash in HOME does
  // not produce a double slash.
  env.set("TALVO_CREDENTIALS_PATH", "");
  env.set("HOME", "/home/someone/");
  EXPECT_EQ(credentialsPath(), "/home/someone/.config/talvo/credentials.json");
}

TEST_F(CredentialsTest, MissingFileLoadsAsEmpty) {
  auto all = loadAllCredentials();
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_TRUE(all->empty());
  auto one = loadSlotCredentials("talvo-slot-1");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->MatrixToken, "");
}

TEST_F(CredentialsTest, FirstSaveCreatesPrivateDirectoriesAndFile) {
  ASSERT_TRUE(saveSlotCredentials("talvo-slot-1", "ft", "slot1", "", ""));
  EXPECT_EQ(modeOf(dir.path() + "/nested"), 0700u);
  EXPECT_EQ(modeOf(dir.path() + "/nested/talvo"), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(CredentialsTest, SavesMergeFieldsAndWriteTheFixedLayout) {
  // The arguments after the slot are the Forgejo token, the Forgejo username, the Matrix token and
  // the MXID, matching the field order in the layout below.
  ASSERT_TRUE(saveSlotCredentials("talvo-slot-2", "ft2", "user2", "", ""));
  ASSERT_TRUE(saveSlotCredentials("talvo-slot-2", "", "", "mt2", "@u2:example.com"));
  ASSERT_TRUE(saveSlotCredentials("talvo-dispatcher", "", "", "dt", ""));
  ASSERT_TRUE(saveSlotCredentials("talvo-slot-2", "", "", "", ""));  // empty values never clear
  ASSERT_TRUE(saveSlotCredentials("talvo-slot-10", "", "", "", ""));
  // Slots are sorted by byte, so "talvo-slot-10" precedes "talvo-slot-2". Fields follow a fixed
  // order in which matrix_token comes before matrix_mxid, an entry with no values is written as
  // {}, and the file ends with a newline.
  EXPECT_EQ(readFile(path),
            "{\n"
            "  \"talvo-dispatcher\": {\n"
            "    \"matrix_token\": \"dt\"\n"
            "  },\n"
            "  \"talvo-slot-10\": {},\n"
            "  \"talvo-slot-2\": {\n"
            "    \"forgejo_token\": \"ft2\",\n"
            "    \"forgejo_username\": \"user2\",\n"
            "    \"matrix_token\": \"mt2\",\n"
            "    \"matrix_mxid\": \"@u2:example.com\"\n"
            "  }\n"
            "}\n");
  auto entry = loadSlotCredentials("talvo-slot-2");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->ForgejoToken, "ft2");
  EXPECT_EQ(entry->MatrixMXID, "@u2:example.com");

  // A non-empty value replaces only its own field, and the Matrix token saved earlier stays.
  ASSERT_TRUE(saveSlotCredentials("talvo-slot-2", "ft2-new", "", "", ""));
  EXPECT_EQ(loadSlotCredentials("talvo-slot-2")->ForgejoToken, "ft2-new");
  EXPECT_EQ(loadSlotCredentials("talvo-slot-2")->MatrixToken, "mt2");
}

TEST_F(CredentialsTest, ExistingModeAndSymbolicLinkAreKept) {
  write("{}");
  // A save into an existing file must keep its 0640 mode instead of resetting it to 0600.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(saveSlotCredentials("talvo-slot-1", "f", "", "", ""));
  EXPECT_EQ(modeOf(path), 0640u);

  const std::string real = dir.path() + "/real.json";
  ASSERT_EQ(::rename(path.c_str(), real.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
  // After the save the path must still be a link, and both entries must be readable through it. So
  // the merged content went into the target rather than replacing the link.
  ASSERT_TRUE(saveSlotCredentials("talvo-slot-2", "g", "", "", ""));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(loadSlotCredentials("talvo-slot-2")->ForgejoToken, "g");
  EXPECT_EQ(loadSlotCredentials("talvo-slot-1")->ForgejoToken, "f");
}

TEST_F(CredentialsTest, DamagedFileFailsEveryLoadAndSaveAndStaysUntouched) {
  const std::vector<std::string> damaged = {
      "{\"talvo-slot-1\": {\"matrix_token\": ",   // truncated
      "",                                          // empty
      "[1, 2]",                                    // not an object
      "{\"talvo-slot-1\": {\"matrix_token\": 5}}", // wrong member type
      "{\"talvo-slot-1\": \"text\"}",              // wrong entry type
  };
  for (const auto& content : damaged) {
    SCOPED_TRACE(content);
    write(content);
    auto loaded = loadAllCredentials();
    ASSERT_FALSE(loaded);
    // Every failure, whatever the damage, starts with "parsing <path>: ".
    EXPECT_THAT(loaded.error().message(), StartsWith("parsing " + path + ": "));
    auto saved = saveSlotCredentials("talvo-slot-1", "f", "", "", "");
    ASSERT_FALSE(saved);
    // A save fails with exactly the load's message and leaves the file byte for byte as it was.
    EXPECT_EQ(saved.error().message(), loaded.error().message());
    EXPECT_EQ(readFile(path), content);
    // Only the file and its lock file may exist, so a failed save leaves no other file in the
    // directory.
    for (const auto& name : directoryEntries(dir.path() + "/nested/talvo")) {
      EXPECT_THAT(name, ::testing::AnyOf("credentials.json", "credentials.json.lock"));
    }
  }
  write("");
  // An empty file yields the bare message "EOF" after the prefix.
  EXPECT_EQ(loadAllCredentials().error().message(), "parsing " + path + ": EOF");
}

TEST_F(CredentialsTest, OnlyTheFirstJsonValueIsRead) {
  // Text after the first JSON value and the unknown member are ignored, and the null entry is
  // still kept as a slot.
  write("{\"talvo-slot-1\": {\"matrix_token\": \"m\", \"unknown\": 1}, \"talvo-slot-2\": null} trailing");
  auto all = loadAllCredentials();
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->at("talvo-slot-1").MatrixToken, "m");
  EXPECT_EQ(all->count("talvo-slot-2"), 1u);
}

TEST_F(CredentialsTest, UnreadableFileIsAnOpenError) {
  // Root bypasses permission bits, so the open would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write("{}");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  auto loaded = loadAllCredentials();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "open " + path + ": permission denied");
}

TEST_F(CredentialsTest, ConcurrentThreadsAndProcessesKeepEverySlot) {
  constexpr int kWriters = 6;
  constexpr int kRounds = 15;
  // Processes: each saves its own slot repeatedly; none may lose another's entry.
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    // The processes are forked before any thread starts, so each child copies a single-threaded
    // process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int round = 0; round < kRounds; ++round) {
        // The "&&" stops saving after the first failure, and _exit skips the test framework's exit
        // handlers in the child.
        ok = ok && saveSlotCredentials("talvo-slot-" + std::to_string(i + 1), "p" + std::to_string(round), "", "", "");
      }
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // Threads of this process save the Matrix fields of the same slots meanwhile.
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([i] {
      for (int round = 0; round < kRounds; ++round) {
        (void)saveSlotCredentials("talvo-slot-" + std::to_string(i + 1), "", "", "m" + std::to_string(round), "");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto all = loadAllCredentials();
  ASSERT_TRUE(all) << all.error().message();
  // Exactly one entry per writer, each holding both last values ("p14" and "m14"). So no save, by
  // thread or by process, overwrote another writer's field with stale data.
  ASSERT_EQ(all->size(), static_cast<std::size_t>(kWriters));
  for (const auto& [slot, entry] : *all) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(entry.ForgejoToken, "p" + std::to_string(kRounds - 1));
    EXPECT_EQ(entry.MatrixToken, "m" + std::to_string(kRounds - 1));
  }
}

}  // namespace
}  // namespace talvo::shell
