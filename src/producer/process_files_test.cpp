#include "producer/process_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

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
  ASSERT_TRUE(parseMapping("7ffd-7ffe rw-p 00000000 00:00 0", m));
  EXPECT_EQ(m.path, "");
  for (const char* bad :
       {"", "7f0e-7f0f r-xp", "7f0e-7f0f r-xp 0 zz:01 1 /a", "7f0e-7f0f r-xp 0 fd:01 -1 /a",
        "7f0e-7f0f rxp 0 fd:01 1 /a", "7f0e-7f0f r-xp 0 fd:01 99999999999999999999 /a"}) {
    EXPECT_FALSE(parseMapping(bad, m)) << bad;
  }
}

// Maps `path` executable into this process, as a loader maps a library.
void* mapExecutable(const std::string& path) {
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

}  // namespace
}  // namespace producer
