/*
 * Tests the files helpers: writeAtomic, readIfExists and makeDirectories. Each test works in its
 * own mkdtemp directory, which TearDown removes. The checks cover file contents, permission bits
 * read with lstat, leftover entries in the directory, and error messages of the form "<operation>
 * <path>: <reason>" carried in the failed Result.
 */
#include "common/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace files = talvo::files;

namespace {

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array. dir_ then
    // holds the path that was created.
    char pattern[] = "/tmp/talvo-files-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // lstat reports a symlink's own mode rather than its target's. The 07777 mask keeps the
  // permission, setuid, setgid and sticky bits.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Counting directory entries reveals any temporary file that writeAtomic left behind.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }

  std::string dir_;
};

TEST_F(Files, WriteAtomicSetsModeAndReplaces) {
  const std::string path = dir_ + "/state.json";
  ASSERT_TRUE(files::writeAtomic(path, "one", {.mode = 0600}));
  EXPECT_EQ(contentOf(path), "one");
  EXPECT_EQ(modeOf(path), 0600u);

  // An existing file's mode is kept only when asked.
  ::chmod(path.c_str(), 0640);
  // keepExistingMode keeps the current 0640 over the requested 0600. The next write without the
  // option resets the mode to 0600, and an empty string is a valid content.
  ASSERT_TRUE(files::writeAtomic(path, "two", {.mode = 0600, .keepExistingMode = true}));
  EXPECT_EQ(contentOf(path), "two");
  EXPECT_EQ(modeOf(path), 0640u);
  ASSERT_TRUE(files::writeAtomic(path, "", {.mode = 0600}));
  EXPECT_EQ(contentOf(path), "");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

TEST_F(Files, WriteAtomicReplacesALinkAndNeverWritesThroughIt) {
  const std::string victim = dir_ + "/victim";
  ASSERT_TRUE(files::writeAtomic(victim, "keep", {.mode = 0644}));
  const std::string path = dir_ + "/credentials";
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);

  // The link is replaced by a regular file instead of being followed. The target keeps its
  // content, and keepExistingMode does not adopt the target's 0644.
  ASSERT_TRUE(files::writeAtomic(path, "secret", {.mode = 0600, .keepExistingMode = true}));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(contentOf(path), "secret");
  EXPECT_EQ(modeOf(path), 0600u);  // not the link target's looser mode
  EXPECT_EQ(contentOf(victim), "keep");
}

TEST_F(Files, WriteAtomicFailureLeavesNothingBehind) {
  // With the parent directory missing, the first failing step is creating "<path>.tmp", and the
  // message names that temporary path.
  auto result = files::writeAtomic(dir_ + "/missing/state.json", "x");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find(dir_ + "/missing/state.json.tmp"), std::string::npos) << result.error().message();
  EXPECT_NE(result.error().message().find(": no such file or directory"), std::string::npos) << result.error().message();

  // Renaming over a directory fails after the temporary file was written: it is removed.
  fs::create_directory(dir_ + "/occupied");
  // The temporary file is written, then the rename onto the directory fails. Only "occupied" is
  // left, so the count is 1.
  result = files::writeAtomic(dir_ + "/occupied", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Files, ReadIfExists) {
  // A missing file is a success holding an empty optional. Only other failures, such as a
  // directory or a permission error, become errors.
  auto missing = files::readIfExists(dir_ + "/nothing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // The embedded NUL shows contents are handled as raw bytes: the length stays 3.
  ASSERT_TRUE(files::writeAtomic(dir_ + "/data", std::string("a\0b", 3)));
  auto present = files::readIfExists(dir_ + "/data");
  ASSERT_TRUE(present);
  ASSERT_TRUE(present->has_value());
  EXPECT_EQ(**present, std::string("a\0b", 3));

  auto directory = files::readIfExists(dir_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "read " + dir_ + ": is a directory");

  // Root ignores permission bits, so the permission-denied case runs only for other users.
  if (::geteuid() != 0) {
    ::chmod((dir_ + "/data").c_str(), 0);
    auto denied = files::readIfExists(dir_ + "/data");
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().message(), "open " + dir_ + "/data: permission denied");
  }
}

TEST_F(Files, MakeDirectories) {
  const std::string deep = dir_ + "/a/b/c";
  ASSERT_TRUE(files::makeDirectories(deep, 0700));
  EXPECT_EQ(modeOf(dir_ + "/a"), 0700u);
  EXPECT_EQ(modeOf(dir_ + "/a/b"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
  // Existing directories are accepted and keep their mode.
  ASSERT_TRUE(files::makeDirectories(deep + "/", 0750));
  ASSERT_TRUE(files::makeDirectories(deep + "/d", 0750));
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_EQ(modeOf(deep + "/d"), 0750u);

  ASSERT_TRUE(files::writeAtomic(dir_ + "/file", "x"));
  // A regular file in the path, or as the path itself, fails with "not a directory" naming the
  // full requested path.
  auto blocked = files::makeDirectories(dir_ + "/file/sub", 0700);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "mkdir " + dir_ + "/file/sub: not a directory");
  auto isFile = files::makeDirectories(dir_ + "/file", 0700);
  ASSERT_FALSE(isFile);
  EXPECT_EQ(isFile.error().message(), "mkdir " + dir_ + "/file: not a directory");
}

}  // namespace
