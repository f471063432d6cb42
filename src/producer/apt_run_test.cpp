/*
 * Runs the apt helpers on made-up input: literal stat and cgroup lines, a small report, and a
 * temporary directory standing in for /proc. FakeProc writes the stat files that the ancestor
 * walks read, while the tables name the row at fault through SCOPED_TRACE. The scan limit is
 * tested on a note that has first gone through its text form and back.
 */
#include "producer/apt_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

namespace producer {
namespace {

using tests::TempDir;

TEST(AptRun, ParseStatTakesTheNameUpToTheLastParenthesis) {
  struct Row {
    const char* stat;
    bool ok;
    const char* name;
    pid_t parent;
  } rows[] = {
      {"812 (unattended-upgr) S 790 812 812 0 -1", true, "unattended-upgr", 790},
      {"9 (a) b (c) R 1 9 9", true, "a) b (c", 1},
      {"9 () S 0 9", true, "", 0},
      {"9 (sh) S", false, "", 0},
      {"9 (sh) S x", false, "", 0},
      {"9 sh S 1", false, "", 0},
      {"", false, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stat);
    std::string name;
    // A value no row expects, so a parent that was never written cannot pass for the 0 of "9 () S
    // 0 9".
    pid_t parent = -1;
    ASSERT_EQ(parseStat(row.stat, name, parent), row.ok);
    if (row.ok) {
      EXPECT_EQ(name, row.name);
      EXPECT_EQ(parent, row.parent);
    }
  }
}

// A /proc of a few processes: each a stat file.
struct FakeProc {
  TempDir dir;
  // The start time is 4000 plus the pid, 4710 for 710, and must stay the 22nd field, since
  // upgradeRunOf ignores a match whose start it cannot read.
  void add(pid_t pid, const std::string& name, pid_t parent) {
    std::string path = dir / std::to_string(pid);
    mkdir(path.c_str(), 0755);
    // Fields 3 to 22, the last the start time.
    std::ofstream(path + "/stat") << pid << " (" << name << ") S " << parent
                                  << " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " << 4000 + pid << "\n";
  }
};

TEST(AptRun, UnattendedUpgradesIsFoundAmongTheAncestors) {
  FakeProc proc;
  proc.add(1, "systemd", 0);
  proc.add(700, "apt.systemd.dai", 1);
  proc.add(710, "unattended-upgr", 700);
  proc.add(720, "unattended-upgr", 710);  // the child that runs dpkg
  proc.add(730, "sh", 720);               // apt's hook
  proc.add(740, "restart-verdict", 730);
  proc.add(800, "bash", 1);
  proc.add(810, "apt-get", 800);
  proc.add(820, "sh", 810);
  proc.add(900, "sh", 999);  // a parent that is gone
  EXPECT_TRUE(withinUnattendedUpgrade(740, proc.dir.path()));
  EXPECT_TRUE(withinUnattendedUpgrade(710, proc.dir.path()));
  EXPECT_FALSE(withinUnattendedUpgrade(820, proc.dir.path()));
  EXPECT_FALSE(withinUnattendedUpgrade(900, proc.dir.path()));
}

TEST(AptRun, AnUnattendedUpgradesRunIsItsOutermostProcess) {
  FakeProc proc;
  proc.add(1, "systemd", 0);
  proc.add(710, "unattended-upgr", 1);
  proc.add(720, "unattended-upgr", 710);  // a child for each dpkg run
  proc.add(730, "sh", 720);
  std::optional<UpgradeRun> run = upgradeRunOf(730, proc.dir.path());
  ASSERT_TRUE(run);
  // The walk from 730 meets 720 first and 710 after it; the later match must win.
  EXPECT_EQ(run->pid, 710);
  EXPECT_FALSE(upgradeRunOf(1, proc.dir.path()));
}

TEST(AptRun, AtMostTwoScansInARunTheSecondForSomethingNew) {
  UpgradeRun run{710, 5000};
  std::vector<std::uint64_t> before{1, 2, 3};
  EXPECT_TRUE(scanInRun(std::nullopt, run, before));  // its first dpkg run
  InRunNote first{run, 1, false, before};
  InRunNote read;
  ASSERT_TRUE(parseInRun(inRunText(first), read));
  EXPECT_EQ(read.run, run);
  EXPECT_EQ(read.signature, before);
  // {1, 2} lies wholly within the noted {1, 2, 3}.
  EXPECT_FALSE(scanInRun(read, run, {1, 2}));       // nothing new: a process ended
  EXPECT_TRUE(scanInRun(read, run, {1, 2, 3, 4}));  // a file replaced under one
  InRunNote marked = first;
  marked.marked = true;
  EXPECT_FALSE(scanInRun(marked, run, {1, 2, 3, 4}));  // the marker is in place
  InRunNote twice = first;
  twice.scans = kMaxScansInRun;
  // 9 is new, but the limit on scans is tested before the signature.
  EXPECT_FALSE(scanInRun(twice, run, {9}));
  // Same pid, but started at 6000 and not 5000: the note belongs to another run, so its count does
  // not bind this one.
  EXPECT_TRUE(scanInRun(twice, UpgradeRun{710, 6000}, {9}));  // another run
  // In turn: no line at all, three fields for four, a pid that is no number, and a mark other than
  // 0 or 1.
  for (const char* bad : {"", "710 5000 1\n", "x 5000 1 0\n", "710 5000 1 2\n"}) {
    InRunNote n;
    EXPECT_FALSE(parseInRun(bad, n)) << bad;
  }
}

// 5 and 6 name each other as parent, so the walk never reaches pid 0 and only the bound of
// kMaxAncestors ends it.
TEST(AptRun, AParentLoopEnds) {
  FakeProc proc;
  proc.add(5, "sh", 6);
  proc.add(6, "sh", 5);
  EXPECT_FALSE(withinUnattendedUpgrade(5, proc.dir.path()));
}

TEST(AptRun, TheServiceAProcessRunsIn) {
  struct Row {
    const char* cgroups;
    const char* service;
  } rows[] = {
      {"0::/system.slice/apt-daily-upgrade.service\n", "apt-daily-upgrade.service"},
      {"12:pids:/\n1:name=systemd:/system.slice/apt-daily-upgrade.service\n0::/\n",
       "apt-daily-upgrade.service"},
      {"0::/user.slice/user-0.slice/session-3.scope\n", ""},
      {"0::/\n", ""},
      {"0::/system.slice/.service\n", ""},
      {"", ""},
  };
  // The second row puts "0::/" after the named systemd line, which must not replace the path
  // already found. A bare ".service" has no unit name before its suffix and gives "".
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cgroups);
    EXPECT_EQ(serviceOf(row.cgroups), row.service);
  }
}

TEST(AptRun, OnlyTheLinesNamingTheUnitAreLeftOut) {
  std::string report =
      "NEEDRESTART-VER: 3.11\n"
      "NEEDRESTART-SVC: apt-daily-upgrade.service\n"
      "NEEDRESTART-SVC: apt-daily-upgrade\n"
      "NEEDRESTART-SVC: apt-daily-upgrade.service.d\n"
      "NEEDRESTART-SVC: cron.service\r\n"
      "NEEDRESTART-SESS: apt-daily-upgrade.service\n"
      "NEEDRESTART-SVC: apt-daily-upgrade.service\r\n";
  // The unit goes with or without its suffix, and with a CR at the line's end. The ".service.d"
  // name is a different one, and the SESS line names the unit under another key, so both stay;
  // cron's line keeps its CR.
  EXPECT_EQ(withoutService(report, "apt-daily-upgrade.service"),
            "NEEDRESTART-VER: 3.11\n"
            "NEEDRESTART-SVC: apt-daily-upgrade.service.d\n"
            "NEEDRESTART-SVC: cron.service\r\n"
            "NEEDRESTART-SESS: apt-daily-upgrade.service\n");
  EXPECT_EQ(withoutService(report, ""), report);
}

}  // namespace
}  // namespace producer
