/*
 * Runs the publishing code on real temporary directories and checks what it leaves on disk: run
 * directories behind the `current` link, the metrics file, the runtime records and the note of
 * where metrics were last sent. A returned Failure counts as true when something went wrong, so
 * ASSERT_FALSE means the call succeeded and EXPECT_TRUE on such a call means it was refused. Steps
 * within a test build on each other, while each test starts from a TempDir of its own. Directory
 * listings are compared as a whole, so an unexpected extra name fails a test as surely as a
 * missing one.
 */
#include "producer/publish_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "producer/safe_files.h"
#include "temp_dir.h"

namespace producer {
namespace {

using tests::TempDir;

// Only the verdict and the time of success differ between runs made here, so those two are what a
// test can tell runs apart by.
RunFiles filesOf(const std::string& verdict, std::int64_t at) {
  RunFiles f;
  f.report = "NEEDRESTART-VER: 3.6\n";
  f.verdict = verdict;
  f.json = "{}\n";
  f.status = "status=0\n";
  f.banner = f.details = f.since = "";
  f.lastSuccessAt = at;
  return f;
}

// EXPECT rather than ASSERT, as a function that returns a value cannot use the latter: a failed
// read is reported with its file name, and the caller's comparison still runs.
std::string read(int dir, const std::string& name) {
  std::string text;
  EXPECT_TRUE(core::readRegularFile(dir, name, text, 1 << 20)) << name;
  return text;
}

// Sorted because a directory gives its entries in no set order; the expected lists have to be
// written in sorted order too.
std::vector<std::string> names(int dir) {
  std::vector<std::string> all = directoryEntries(dir);
  std::sort(all.begin(), all.end());
  return all;
}

TEST(PublishState, AReaderInARunReadsThatRunWhole) {
  TempDir t;
  core::Fd state;
  ASSERT_FALSE(openDirectory(t.path(), false, state));
  ASSERT_FALSE(publishRun(state.get(), "run-1", filesOf("first\n", 100)));
  // A reader resolves `current` once, then reads at its pace.
  core::Fd reader(open((t / "current").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ASSERT_FALSE(publishRun(state.get(), "run-2", filesOf("second\n", 200)));
  // The last argument names the run before, which is kept: without its files the open reader could
  // no longer open `verdict` by name below.
  removeLeftovers(state.get(), "run-2", "run-1");
  // The descriptor stays on the directory of run-1, although `current` leads to run-2 by now.
  EXPECT_EQ(read(reader.get(), "verdict"), "first\n");
  EXPECT_EQ(read(state.get(), "current/verdict"), "second\n");
  EXPECT_EQ(linkTarget(state.get(), "verdict"), "current/verdict");  // the old names, kept
  LastGood last = readLastGood(state.get());
  EXPECT_EQ(last.dir, "run-2");
  EXPECT_EQ(last.verdict, "second\n");
  EXPECT_EQ(last.lastSuccessAt, 200);
  struct stat st {};
  ASSERT_EQ(fstatat(state.get(), "current/status", &st, 0), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so a
  // stray special bit would fail this as well.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(PublishState, TheNextRunRemovesWhatKilledRunsLeft) {
  TempDir t;
  core::Fd state;
  ASSERT_FALSE(openDirectory(t.path(), false, state));
  ASSERT_FALSE(publishRun(state.get(), "run-1", filesOf("1\n", 1)));
  ASSERT_FALSE(publishRun(state.get(), "run-2", filesOf("2\n", 2)));
  // A run killed while writing, a link made and never renamed, and what an
  // older version kept here.
  mkdirat(state.get(), "run-9-killed", 0755);
  // The link's target does not exist; symlinkat does not check, so this is a dangling link.
  ASSERT_EQ(symlinkat("run-9", state.get(), ".link.abc"), 0);
  for (const char* old : {"lock", "last-success", "fresh-until"}) {
    close(openat(state.get(), old, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  }
  ASSERT_FALSE(publishRun(state.get(), "run-3", filesOf("3\n", 3)));
  // run-3 is current and run-2 the one before; run-1, a complete run, has to go along with the
  // debris.
  removeLeftovers(state.get(), "run-3", "run-2");
  // The names beside the two run directories and `current` are the ones kept at the top level for
  // readers. A name that is the start of another sorts first, hence "verdict" before
  // "verdict.json".
  EXPECT_EQ(names(state.get()),
            (std::vector<std::string>{"banner", "current", "report", "run-2", "run-3", "status",
                                      "verdict", "verdict.json", "zabbix.json"}));
}

TEST(PublishState, MetricsReplaceAPlantedLinkAndRefuseALinkedDirectory) {
  TempDir t;
  mkdir((t / "metrics").c_str(), 0755);
  mkdir((t / "secret").c_str(), 0700);
  // Left empty on purpose: the size of 0 checked below shows that nothing was written through the
  // planted link.
  close(open((t / "secret/shadow").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(symlink((t / "secret/shadow").c_str(), (t / "metrics/restart_verdict.prom").c_str()),
            0);
  close(open((t / "metrics/.restart_verdict.prom.killed").c_str(), O_WRONLY | O_CREAT, 0644));
  ASSERT_FALSE(publishMetrics(t / "metrics", "restart_verdict_status 0\n"));
  core::Fd metrics(open((t / "metrics").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(read(metrics.get(), "restart_verdict.prom"), "restart_verdict_status 0\n");
  // One name is left: the temporary file of a killed run is gone, and publishing left none of its
  // own.
  EXPECT_EQ(names(metrics.get()), std::vector<std::string>{"restart_verdict.prom"});
  struct stat st {};
  ASSERT_EQ(stat((t / "secret/shadow").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);

  // A link to the directory where another user could have made it (a
  // directory anyone may write in, as /tmp) is not followed.
  ASSERT_EQ(symlink((t / "secret").c_str(), (t / "linked").c_str()), 0);
  chmod(t.path().c_str(), 01777);
  EXPECT_TRUE(publishMetrics(t / "linked", "x\n"));
  EXPECT_TRUE(withdrawMetrics(t / "linked"));
  // Works although the parent is now open to everyone, because `metrics` is a real directory and
  // not a link.
  ASSERT_FALSE(withdrawMetrics(t / "metrics"));
  ASSERT_FALSE(withdrawMetrics(t / "metrics"));  // gone already is done
  EXPECT_TRUE(names(metrics.get()).empty());
  // Neither refused call made or removed anything behind the link.
  EXPECT_EQ(names(open((t / "secret").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
            std::vector<std::string>{"shadow"});
}

TEST(PublishState, TheRuntimeRecordsAreReplacedWholeAndForgotten) {
  TempDir t;
  core::Fd runtime;
  ASSERT_FALSE(openDirectory(t.path(), false, runtime));
  ASSERT_FALSE(noteAttempt(runtime.get(), "at=1\nok=1\n"));
  ASSERT_FALSE(noteAttempt(runtime.get(), "at=2\nok=0\n"));
  // The second record replaces the first instead of being appended to it.
  EXPECT_EQ(read(runtime.get(), "attempt"), "at=2\nok=0\n");
  std::string held;
  // Here true means that metrics were found, the opposite sense of the calls that return a
  // Failure.
  EXPECT_FALSE(heldMetrics(runtime.get(), held));
  ASSERT_FALSE(holdMetrics(runtime.get(), "m 1\n"));
  ASSERT_TRUE(heldMetrics(runtime.get(), held));
  EXPECT_EQ(held, "m 1\n");
  // Held metrics lie in the runtime directory under the same file name they have when published.
  EXPECT_EQ(names(runtime.get()), (std::vector<std::string>{"attempt", "restart_verdict.prom"}));
  forgetRuntime(runtime.get());
  // The directory itself stays, so the descriptor can still be listed after its records are gone.
  EXPECT_TRUE(names(runtime.get()).empty());
}

TEST(PublishState, MetricsPublishedElsewhereBeforeAreTakenBackIfStillOurs) {
  TempDir t;
  for (const char* dir : {"state", "a", "b"}) mkdir((t / dir).c_str(), 0755);
  core::Fd state(open((t / "state").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The first send has no earlier place to clear; it publishes and notes the directory in the
  // state.
  ASSERT_FALSE(sendMetrics(state.get(), t / "a", "restart_verdict_status 1\n"));
  EXPECT_EQ(readMetricsHome(state.get())->dir, t / "a");
  // Moved: published in the new place, taken back from the old.
  ASSERT_FALSE(sendMetrics(state.get(), t / "b", "restart_verdict_status 1\n"));
  EXPECT_EQ(access((t / "a/restart_verdict.prom").c_str(), F_OK), -1);
  EXPECT_EQ(
      read(core::Fd(open((t / "b").c_str(), O_RDONLY | O_DIRECTORY)).get(), "restart_verdict.prom"),
      "restart_verdict_status 1\n");
  // The same place however spelled is no move.
  ASSERT_FALSE(sendMetrics(state.get(), t / "b/.", "restart_verdict_status 0\n"));
  // If "b" and "b/." counted as two places, taking the file back from the old one would delete
  // what was just published in the new one.
  EXPECT_EQ(access((t / "b/restart_verdict.prom").c_str(), F_OK), 0);
  // A file another program put in its place stays; emptied, nothing is left
  // to take back, and nothing is noted.
  ASSERT_EQ(rename((t / "b/restart_verdict.prom").c_str(), (t / "b/kept").c_str()), 0);
  ASSERT_EQ(rename((t / "b/kept").c_str(), (t / "b/restart_verdict.prom").c_str()), 0);
  close(open((t / "b/other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(rename((t / "b/other").c_str(), (t / "b/restart_verdict.prom").c_str()), 0);
  // An empty directory means that metrics go nowhere any more, so the call only has to deal with
  // the place noted before.
  ASSERT_FALSE(sendMetrics(state.get(), "", ""));
  EXPECT_EQ(access((t / "b/restart_verdict.prom").c_str(), F_OK), 0);
  EXPECT_FALSE(readMetricsHome(state.get()));
  // The removal takes back what the state notes.
  ASSERT_FALSE(sendMetrics(state.get(), t / "a", "x\n"));
  // No directory is passed: the note in the state is the only way to learn that the file is in
  // `a`.
  ASSERT_FALSE(takeBackMetrics(state.get()));
  EXPECT_EQ(access((t / "a/restart_verdict.prom").c_str(), F_OK), -1);
  EXPECT_FALSE(readMetricsHome(state.get()));
}

}  // namespace
}  // namespace producer
