/*
 * Checks how mapped files are judged outdated, from the text of one maps line up to a whole
 * process. One test feeds parseMapping literal lines, another builds a Mapping by hand to try
 * outdatedBy alone, and a third runs lookupInRoot against a small tree with links in it. The
 * remaining test goes through outdatedFiles on the test process itself, after mapping files and
 * then unlinking or replacing them on disk. Those on-disk changes have to come after the mappings,
 * since a file changed earlier would simply be mapped in its new form.
 */
#include "producer/process_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "temp_dir.h"

namespace producer {
namespace {

using tests::TempDir;

TEST(ProcessFiles, MapsLinesAsTheKernelWritesThem) {
  Mapping m;
  ASSERT_TRUE(
      parseMapping("7f0e1c000000-7f0e1c021000 r-xp 00000000 fd:01 1234567   "
                   "/usr/lib/x86_64-linux-gnu/libz.so.1.3",
                   m));
  EXPECT_TRUE(m.executable);
  // The device field is hexadecimal, so "fd:01" gives major 0xfd (253) and minor 1, while the
  // inode beside it is decimal.
  EXPECT_EQ(m.major, 0xfdu);
  EXPECT_EQ(m.minor, 1u);
  EXPECT_EQ(m.inode, 1234567u);
  EXPECT_EQ(m.path, "/usr/lib/x86_64-linux-gnu/libz.so.1.3");
  EXPECT_FALSE(m.deleted);
  ASSERT_TRUE(parseMapping("55d1-55d2 r-xp 00001000 00:1f 42 /opt/a b (deleted)", m));
  EXPECT_EQ(m.path, "/opt/a b");  // a name may hold blanks
  EXPECT_TRUE(m.deleted);
  ASSERT_TRUE(parseMapping("7ffd-7ffe rw-p 00000000 00:00 0 [stack]", m));
  EXPECT_FALSE(m.executable);
  // An anonymous mapping has no path field at all. As `m` is reused, this also shows that the path
  // of an earlier line does not linger.
  ASSERT_TRUE(parseMapping("7ffd-7ffe rw-p 00000000 00:00 0", m));
  EXPECT_EQ(m.path, "");
  // In order: an empty line, missing fields, a major that is not hexadecimal, a negative inode, a
  // permission field of three characters, and an inode of about 1e20, beyond the 1.8e19 that 64
  // bits hold.
  for (const char* bad :
       {"", "7f0e-7f0f r-xp", "7f0e-7f0f r-xp 0 zz:01 1 /a", "7f0e-7f0f r-xp 0 fd:01 -1 /a",
        "7f0e-7f0f rxp 0 fd:01 1 /a", "7f0e-7f0f r-xp 0 fd:01 99999999999999999999 /a"}) {
    EXPECT_FALSE(parseMapping(bad, m)) << bad;
  }
}

// Maps `path` executable into this process, as a loader maps a library.
void* mapExecutable(const std::string& path) {
  // The mapping keeps its own reference to the file, so it stays valid once the descriptor is
  // closed. Null stands for either failure, which lets the caller test the result as a plain
  // condition.
  core::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  void* at = fd ? mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, fd.get(), 0) : MAP_FAILED;
  return at == MAP_FAILED ? nullptr : at;
}

void write(const std::string& path, const std::string& text) {
  core::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd && core::writeAll(fd.get(), text));
}

TEST(ProcessFiles, DeletedReplacedAndCurrentMappingsOfAProcess) {
  TempDir t;
  for (const char* name : {"deleted.so", "replaced.so", "current.so", "data"}) {
    // A full page of content, so that the 4096 bytes mapped below are all backed by the file.
    write(t / name, std::string(4096, 'x'));
  }
  void* deleted = mapExecutable(t / "deleted.so");
  void* replaced = mapExecutable(t / "replaced.so");
  void* current = mapExecutable(t / "current.so");
  core::Fd data(open((t / "data").c_str(), O_RDONLY | O_CLOEXEC));
  void* plain = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, data.get(), 0);
  ASSERT_TRUE(deleted && replaced && current && plain != MAP_FAILED);
  unlink((t / "deleted.so").c_str());
  unlink((t / "data").c_str());  // not executable: no library of the process's
  write(t / "new.so", "new");
  // The path exists again but names another inode than the one mapped, as after a package upgrade.
  ASSERT_EQ(rename((t / "new.so").c_str(), (t / "replaced.so").c_str()), 0);

  std::vector<std::string> files;
  ASSERT_TRUE(outdatedFiles(getpid(), files));
  auto has = [&](const std::string& path) {
    return std::find(files.begin(), files.end(), path) != files.end();
  };
  EXPECT_TRUE(has(t / "deleted.so"));
  EXPECT_TRUE(has(t / "replaced.so"));
  EXPECT_FALSE(has(t / "current.so"));
  EXPECT_FALSE(has(t / "data"));
  // A process that is gone has no maps to read.
  EXPECT_FALSE(outdatedFiles(999999999, files));
  for (void* at : {deleted, replaced, current, plain}) munmap(at, 4096);
}

TEST(ProcessFiles, APathIsLookedUpInsideItsRootWithoutFollowingALink) {
  TempDir t;
  ASSERT_EQ(mkdir((t / "lib").c_str(), 0755), 0);
  write(t / "lib/libz.so.1", "z");
  ASSERT_EQ(symlink("lib", (t / "link").c_str()), 0);
  ASSERT_EQ(symlink("libz.so.1", (t / "lib/libz.so").c_str()), 0);
  ASSERT_EQ(symlink("/etc", (t / "etc").c_str()), 0);
  core::Fd root(open(t.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat real {};
  ASSERT_EQ(stat((t / "lib/libz.so.1").c_str(), &real), 0);
  struct Row {
    const char* path;
    bool found;  // else refused or missing, with the errors below
    // Several values where the two ways of looking up may report the same refusal differently; one
    // match is enough.
    std::vector<int> errors;
  } rows[] = {
      {"/lib/libz.so.1", true, {}},
      {"//lib//libz.so.1", true, {}},
      {"/lib/gone.so", false, {ENOENT}},
      {"/link/libz.so.1", false, {ENOTDIR, ELOOP, EXDEV}},  // a link on the way
      {"/lib/libz.so", false, {ELOOP}},                     // a link at the end
      {"/etc/passwd", false, {ENOTDIR, ELOOP, EXDEV}},      // out of the root, by a link
      {"/lib/../lib/libz.so.1", false, {EINVAL}},
      {"/./lib/libz.so.1", false, {EINVAL}},
  };
  // With openat2 and without it (as under a seccomp filter that refuses it).
  for (bool openat2 : {true, false}) {
    for (const Row& row : rows) {
      struct stat st {};
      int error = lookupInRoot(root.get(), row.path, st, openat2);
      if (row.found) {
        EXPECT_EQ(error, 0) << row.path << " openat2=" << openat2;
        // Success alone would not show which file was reached, so the inode is compared with that
        // of the real library.
        EXPECT_EQ(st.st_ino, real.st_ino) << row.path;
      } else {
        EXPECT_NE(std::find(row.errors.begin(), row.errors.end(), error), row.errors.end())
            << row.path << " openat2=" << openat2 << ": " << error;
      }
    }
  }
}

TEST(ProcessFiles, OnlyAFileGoneOrReplacedIsOutdatedNeverOneThatCouldNotBeLookedUp) {
  Mapping m;
  m.major = 0xfe;
  m.minor = 1;
  m.inode = 42;
  struct stat same {};
  same.st_ino = 42;
  same.st_dev = makedev(0xfe, 1);
  struct stat other = same;
  other.st_ino = 43;
  struct stat otherDevice = same;
  otherDevice.st_dev = makedev(0xfe, 2);
  struct stat overlay = same;  // a file system without a device of its own
  // With major 0 the differing device number is no evidence of a replacement, so the equal inode,
  // 42, decides.
  overlay.st_dev = makedev(0, 51);
  EXPECT_FALSE(outdatedBy(m, 0, same));
  EXPECT_TRUE(outdatedBy(m, 0, other));
  EXPECT_TRUE(outdatedBy(m, 0, otherDevice));
  EXPECT_FALSE(outdatedBy(m, 0, overlay));
  // The stat data matches here, so the error alone makes the file outdated.
  EXPECT_TRUE(outdatedBy(m, ENOENT, same));
  // These errors say that the lookup failed, not that the file is gone, so they must not produce a
  // report.
  for (int error : {ENOSYS, EPERM, EACCES, ELOOP, ENOTDIR, EXDEV, EINVAL}) {
    EXPECT_FALSE(outdatedBy(m, error, same)) << error;
  }
  // The kernel's own deleted mark is enough, even where the path could not be looked up.
  m.deleted = true;
  EXPECT_TRUE(outdatedBy(m, EACCES, same));
}

}  // namespace
}  // namespace producer
