/*
 * Exercises the file helpers on real directories, links and modes, mostly in a fresh temporary
 * directory for each test. The tests open that directory as a descriptor, pass it to the helper,
 * then look at the result by path. A Failure is true when something went wrong, so EXPECT_FALSE
 * around a call means it succeeded and EXPECT_TRUE that it refused.
 */
#include "producer/safe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "temp_dir.h"

namespace producer {
namespace {

using tests::TempDir;

// Uses EXPECT because gtest's ASSERT cannot return from a function that yields a value; an
// unreadable file is recorded as a failure and the test goes on.
std::string contents(const std::string& path) {
  std::string text;
  EXPECT_TRUE(core::readRegularFile(AT_FDCWD, path, text, 1 << 20)) << path;
  return text;
}

// A failed ASSERT leaves only this helper, so the calling test still continues. The open follows
// links and truncates, unlike the code under test.
void write(const std::string& path, const std::string& text) {
  core::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd && core::writeAll(fd.get(), text)) << path;
}

// lstat, so that a link would show its own mode and not its target's; 07777 keeps the setuid,
// setgid and sticky bits in the comparison.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(SafeFiles, DirectoriesAreOpenedFollowingOnlyLinksNobodyElseControls) {
  TempDir t;  // this user's alone
  mkdir((t / "real").c_str(), 0755);
  mkdir((t / "real/sub").c_str(), 0755);
  ASSERT_EQ(symlink("real", (t / "link").c_str()), 0);
  ASSERT_EQ(symlink((t / "real/sub").c_str(), (t / "absolute").c_str()), 0);
  // Resolved from the directory that holds it: real/up/sub walks real, then "..", then real again,
  // then sub.
  ASSERT_EQ(symlink("../real", (t / "real/up").c_str()), 0);
  // Names itself, so each step puts "loop" back on the path until the 41st link passes the limit
  // of 40 and gives ELOOP.
  ASSERT_EQ(symlink("loop", (t / "loop").c_str()), 0);
  core::Fd dir;
  EXPECT_FALSE(openDirectory(t / "real/sub", false, dir));
  // A link this user made in a directory nobody else may write in is the
  // user's own doing: followed, relative, absolute or through "..".
  for (const char* through : {"link/sub", "absolute", "real/up/sub"}) {
    SCOPED_TRACE(through);
    EXPECT_FALSE(openDirectory(t / through, false, dir));
    struct stat got {
    }, want{};
    ASSERT_EQ(fstat(dir.get(), &got), 0);
    ASSERT_EQ(stat((t / "real/sub").c_str(), &want), 0);
    EXPECT_EQ(got.st_ino, want.st_ino);
  }
  EXPECT_EQ(openDirectory(t / "loop", false, dir).why(),
            t / "loop: Too many levels of symbolic links");
  // In a directory another user may write in, the same link is not followed.
  chmod(t.path().c_str(), 0777);
  EXPECT_EQ(openDirectory(t / "link/sub", false, dir).why(),
            t / "link/sub: " + t / "link" +
                " is a symbolic link, which is not followed: another user may change it (the "
                "link's owner " +
                std::to_string(geteuid()) + ", its directory's owner " + std::to_string(geteuid()) +
                " and mode 777)");
  chmod(t.path().c_str(), 0700);
  // Nor is a link another user owns, wherever it is.
  if (geteuid() == 0) {
    // The directory is back at 0700, so the link's owner alone decides here. Only root can give a
    // link away.
    ASSERT_EQ(lchown((t / "link").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(openDirectory(t / "link", true, dir));
  }
  EXPECT_EQ(openDirectory("relative/path", true, dir).why(), "relative/path: not an absolute path");
  // The last component is made when asked, and only that one.
  EXPECT_FALSE(openDirectory(t / "real/new", true, dir));
  EXPECT_EQ(modeOf(t / "real/new"), 0755u);
  // "none" is missing while "new" is still left to walk, so nothing is created.
  EXPECT_TRUE(openDirectory(t / "none/new", true, dir));
}

TEST(SafeFiles, ADirectoryOthersMayWriteInIsRefused) {
  TempDir t;
  core::Fd dir;
  ASSERT_FALSE(openOwnDirectory(t.path(), false, dir));
  // Masked with 022 these leave 020 (group), 002 (others) and 022; the sticky bit in 01777 does
  // not excuse it.
  for (mode_t mode : {0775, 0757, 01777}) {
    chmod(t.path().c_str(), mode);
    EXPECT_TRUE(openOwnDirectory(t.path(), false, dir)) << std::oct << mode;
  }
}

TEST(SafeFiles, NewFilesAreCreatedExclusivelyWithTheirMode) {
  TempDir t;
  core::Fd dir;
  ASSERT_FALSE(openDirectory(t.path(), false, dir));
  // Would cut 0644 down to 0600 if the mode came from the open alone. The umask belongs to the
  // whole process, so it is put back at once.
  mode_t old = umask(077);
  EXPECT_FALSE(writeNewFile(dir.get(), "a", "text\n"));
  umask(old);
  EXPECT_EQ(contents(t / "a"), "text\n");
  EXPECT_EQ(modeOf(t / "a"), 0644u);  // whatever the umask
  // Anything already there, a file or a planted link, is not written through.
  write(t / "target", "secret");
  ASSERT_EQ(symlink((t / "target").c_str(), (t / "planted").c_str()), 0);
  EXPECT_TRUE(writeNewFile(dir.get(), "planted", "x"));
  EXPECT_TRUE(writeNewFile(dir.get(), "a", "x"));
  EXPECT_EQ(contents(t / "target"), "secret");
  EXPECT_EQ(contents(t / "a"), "text\n");
}

TEST(SafeFiles, AReplacementIsWholeAndLeavesNothingBehind) {
  TempDir t;
  core::Fd dir;
  ASSERT_FALSE(openDirectory(t.path(), false, dir));
  write(t / "target", "secret");
  ASSERT_EQ(symlink((t / "target").c_str(), (t / "file").c_str()), 0);
  EXPECT_FALSE(replaceFile(dir.get(), "file", ".tmp.", "new"));
  EXPECT_EQ(contents(t / "file"), "new");  // the link itself was replaced
  EXPECT_EQ(contents(t / "target"), "secret");
  EXPECT_FALSE(replaceSymlink(dir.get(), "current", "run-1"));
  EXPECT_FALSE(replaceSymlink(dir.get(), "current", "run-2"));
  EXPECT_EQ(linkTarget(dir.get(), "current"), "run-2");
  std::vector<std::string> names = directoryEntries(dir.get());
  std::sort(names.begin(), names.end());
  // Sorted first, as readdir promises no order; the exact list shows that no .tmp. or .link. name
  // was left.
  EXPECT_EQ(names, (std::vector<std::string>{"current", "file", "target"}));
}

TEST(SafeFiles, RemovingATreeRemovesLinksNotWhatTheyName) {
  TempDir t;
  mkdir((t / "keep").c_str(), 0755);
  write(t / "keep/precious", "x");
  mkdir((t / "tree").c_str(), 0755);
  mkdir((t / "tree/sub").c_str(), 0755);
  write(t / "tree/sub/file", "x");
  // A link out of the tree: removeTree unlinks before it tries to descend, so the link goes and
  // keep is never entered.
  ASSERT_EQ(symlink((t / "keep").c_str(), (t / "tree/sub/link").c_str()), 0);
  core::Fd dir;
  ASSERT_FALSE(openDirectory(t.path(), false, dir));
  removeTree(dir.get(), "tree");
  removeTree(dir.get(), "gone already");
  EXPECT_EQ(access((t / "tree").c_str(), F_OK), -1);
  EXPECT_EQ(contents(t / "keep/precious"), "x");
}

}  // namespace
}  // namespace producer
