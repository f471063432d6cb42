/*
 * Drives applyRebootMarker on two temporary directories, one in place of /run and one for the
 * runtime directory that holds the note of what the producer made. The note outlives each call, so
 * the order of the calls in a test matters: a take-back removes only what an earlier call noted.
 * Between calls the tests play the other program by writing, replacing or appending to the files.
 * The last test touches no files and checks markerWanted against a table of verdicts.
 */
#include "producer/reboot_marker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "producer/safe_files.h"
#include "temp_dir.h"

namespace producer {
namespace {

using tests::TempDir;

// /run and the producer's runtime directory, as descriptors.
struct Dirs {
  // Members are destroyed in reverse order, so the descriptors go before the directories they were
  // opened on.
  TempDir run, runtime;
  core::Fd runFd, runtimeFd;
  // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor.
  Dirs() {
    EXPECT_FALSE(openDirectory(run.path(), false, runFd));
    EXPECT_FALSE(openDirectory(runtime.path(), false, runtimeFd));
  }
  Failure apply(bool wanted) { return applyRebootMarker(run.path(), runtimeFd.get(), wanted); }
  // A file that cannot be read gives "(none)", so a missing file is not mistaken for an empty one.
  std::string read(const char* name) {
    std::string text;
    return core::readRegularFile(runFd.get(), name, text, 4096) ? text : "(none)";
  }
  // A failed ASSERT leaves only this helper, and the test goes on. An existing file is truncated
  // and keeps its inode; to act as a program that replaces a file, unlink it first.
  void write(const char* name, const std::string& text) {
    core::Fd fd(openat(runFd.get(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd && core::writeAll(fd.get(), text));
  }
};

TEST(RebootMarker, MarksAsUpdateNotifierDoesAndTakesBackItsOwn) {
  Dirs d;
  ASSERT_FALSE(d.apply(true));
  EXPECT_EQ(d.read("reboot-required"), "*** System restart required ***\n");
  EXPECT_EQ(d.read("reboot-required.pkgs"), "restart-verdict\n");
  // Both identities in the note still match the files, so place() returns before it writes.
  ASSERT_FALSE(d.apply(true));  // marked already: nothing added
  EXPECT_EQ(d.read("reboot-required.pkgs"), "restart-verdict\n");
  // The list is the producer's own and names no other package, so it is removed whole, and then
  // the marker.
  ASSERT_FALSE(d.apply(false));
  EXPECT_EQ(d.read("reboot-required"), "(none)");
  EXPECT_EQ(d.read("reboot-required.pkgs"), "(none)");
}

TEST(RebootMarker, AnotherProgramsMarkerIsNeverRewrittenOrRemoved) {
  Dirs d;
  d.write("reboot-required", "*** System restart required ***\n");
  d.write("reboot-required.pkgs", "linux-image-amd64\n");
  // Both files exist already, so no identity is noted; only the added line is, and that note stops
  // the second call from appending again.
  ASSERT_FALSE(d.apply(true));
  ASSERT_FALSE(d.apply(true));
  // The package line is appended once, as packages add theirs.
  EXPECT_EQ(d.read("reboot-required.pkgs"), "linux-image-amd64\nrestart-verdict\n");
  // Taken back: exactly the line this producer added; the rest is the kernel's.
  ASSERT_FALSE(d.apply(false));
  // The marker stays because its identity was never noted, and also because another package is
  // still listed.
  EXPECT_EQ(d.read("reboot-required"), "*** System restart required ***\n");
  EXPECT_EQ(d.read("reboot-required.pkgs"), "linux-image-amd64\n");

  // Made by this producer, then replaced by another program: that one stays.
  Dirs e;
  ASSERT_FALSE(e.apply(true));
  ASSERT_EQ(unlinkat(e.runFd.get(), "reboot-required", 0), 0);
  // The new file has another change time even if it gets the old inode number, so it no longer
  // matches the note.
  e.write("reboot-required", "from a kernel's hook\n");
  ASSERT_FALSE(e.apply(false));
  EXPECT_EQ(e.read("reboot-required"), "from a kernel's hook\n");
  // The list was not replaced and holds only the producer's line, so it still goes.
  EXPECT_EQ(e.read("reboot-required.pkgs"), "(none)");
}

TEST(RebootMarker, AMarkerAnotherPackageStillListsStays) {
  // This producer made both files; then a kernel's hook appended its package
  // to the list, as notify-reboot-required does, and left the marker be.
  Dirs d;
  ASSERT_FALSE(d.apply(true));
  core::Fd list(openat(d.runFd.get(), "reboot-required.pkgs", O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(list && core::writeAll(list.get(), "linux-image-amd64\n"));
  // The append changed the list's change time, so it no longer counts as the producer's own file.
  // addLine then finds the line already there and notes just the line.
  ASSERT_FALSE(d.apply(true));  // still marked: the line is not added twice
  EXPECT_EQ(d.read("reboot-required.pkgs"), "restart-verdict\nlinux-image-amd64\n");
  // Dropping the own line leaves "linux-image-amd64", so the list is rewritten with that, and the
  // marker's identity is forgotten without removing the marker.
  ASSERT_FALSE(d.apply(false));
  EXPECT_EQ(d.read("reboot-required"), "*** System restart required ***\n");
  EXPECT_EQ(d.read("reboot-required.pkgs"), "linux-image-amd64\n");
  // The marker is the kernel's now: a later take-back leaves it too.
  ASSERT_FALSE(d.apply(false));
  EXPECT_EQ(d.read("reboot-required"), "*** System restart required ***\n");
}

TEST(RebootMarker, NothingToMarkOrTakeBackTouchesNothing) {
  Dirs d;
  // With an empty note and nothing wanted, the call returns before it opens the directory, so a
  // missing path is no failure.
  EXPECT_FALSE(applyRebootMarker("/nonexistent", d.runtimeFd.get(), false));
  EXPECT_TRUE(applyRebootMarker("/nonexistent", d.runtimeFd.get(), true));
}

TEST(RebootMarker, ALinkInItsPlaceIsNotFollowed) {
  Dirs d;
  TempDir elsewhere;
  // The target does not exist, so a write that followed the link would create it and be seen
  // below.
  ASSERT_EQ(symlink((elsewhere / "target").c_str(), (d.run / "reboot-required").c_str()), 0);
  ASSERT_FALSE(d.apply(true));  // something is there: not this producer's to write
  EXPECT_EQ(access((elsewhere / "target").c_str(), F_OK), -1);
  ASSERT_FALSE(d.apply(false));
  struct stat st {};
  // lstat looks at the link itself; stat would fail on the missing target.
  EXPECT_EQ(lstat((d.run / "reboot-required").c_str(), &st), 0);  // and not removed
}

TEST(RebootMarker, WhatAVerdictAsksOfTheMarker) {
  using verdict::Part;
  // Only the kernel's state is set; the microcode keeps its default in all cases.
  auto verdict = [](Part kernel, std::size_t services, std::size_t sessions, std::size_t own,
                    std::optional<std::int64_t> rebootSince) {
    verdict::Verdict v;
    v.kernel.state = kernel;
    v.counts = {services, 0, sessions, own};
    v.rebootSince = rebootSince;
    return v;
  };
  // An item counts only beyond those held up by users' own files: 2 sessions with 2 of them own
  // give 2 > 2, not wanted, while one more service gives 3 > 2, wanted. For an unknown kernel,
  // rebootSince decides: 100 leaves the marker alone, none takes it back.
  const struct {
    const char* name;
    RebootMarker marker;
    verdict::Verdict verdict;
    std::optional<bool> wanted;
  } cases[] = {
      {"never, when switched off", RebootMarker::no, verdict(Part::reboot, 1, 0, 0, 1), false},
      {"reboot: a pending kernel", RebootMarker::reboot, verdict(Part::reboot, 0, 0, 0, 1), true},
      {"reboot: restarts alone do not", RebootMarker::reboot, verdict(Part::current, 2, 1, 0, {}),
       false},
      {"restarts: a service does", RebootMarker::restarts, verdict(Part::current, 1, 0, 0, {}),
       true},
      {"restarts: a session does", RebootMarker::restarts, verdict(Part::current, 0, 1, 0, {}),
       true},
      {"restarts: but not one only its user's own files hold up", RebootMarker::restarts,
       verdict(Part::current, 0, 2, 2, {}), false},
      {"... while another item still does", RebootMarker::restarts,
       verdict(Part::current, 1, 2, 2, {}), true},
      {"an unknown kernel leaves a reboot pending before", RebootMarker::reboot,
       verdict(Part::unknown, 0, 0, 0, 100), std::nullopt},
      {"... but takes back a marker made for restarts that are done", RebootMarker::restarts,
       verdict(Part::unknown, 0, 0, 0, {}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares optionals, so "leave it as it is" (nullopt) does not pass for "take it back"
    // (false).
    EXPECT_EQ(markerWanted(c.marker, c.verdict), c.wanted);
  }
}

}  // namespace
}  // namespace producer
