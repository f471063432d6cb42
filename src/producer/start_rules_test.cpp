#include "producer/start_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "temp_dir.h"

namespace producer {
namespace {

using tests::TempDir;

TEST(StartRules, PolicyRcDSaysNoAsInvokeRcDReadsIt) {
  TempDir t;
  struct Row {
    const char* script;
    bool allowed;
  } rows[] = {
      {"#!/bin/sh\nexit 101\n", false},             // forbidden
      {"#!/bin/sh\necho stop\nexit 106\n", false},  // not allowed, with a fallback
      {"#!/bin/sh\nexit 100\n", false},             // unknown service
      {"#!/bin/sh\nexit 102\n", false},             // subsystem error
      {"#!/bin/sh\nexit 103\n", false},             // syntax error
      {"#!/bin/sh\nexit 7\n", false},               // unexpected: invoke-rc.d takes it as 102
      {"#!/nonexistent\n", false},                  // cannot even run
      {"#!/bin/sh\nexit 0\n", true},
      {"#!/bin/sh\nexit 104\n", true},
      {"#!/bin/sh\nexit 1\n", true},  // behaviour undefined: taken as allowed
      {"#!/bin/sh\nexit 105\n", true},
      {nullptr, true},  // no policy-rc.d
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script ? row.script : "none");
    std::string policy = t / "policy-rc.d";
    unlink(policy.c_str());
    if (row.script) {
      std::ofstream(policy) << row.script;
      chmod(policy.c_str(), 0755);
    }
    // This process's root is init's: only policy-rc.d decides here.
    EXPECT_EQ(startsAllowed(policy), row.allowed && startsAllowed(t / "none"));
  }
}

TEST(StartRules, AChrootStartsNothing) {
  // A /proc whose init has another root: as in a chroot.
  TempDir t;
  ASSERT_EQ(mkdir((t / "1").c_str(), 0755), 0);
  ASSERT_EQ(symlink(t.path().c_str(), (t / "1/root").c_str()), 0);
  EXPECT_FALSE(startsAllowed(t / "none", t.path()));
  // Without /proc there is no telling init's root: a chroot, most likely.
  EXPECT_FALSE(startsAllowed(t / "none", t / "no-proc"));
}

TEST(StartRules, WithoutALookAtInitsRootTheMountAtRootDecides) {
  // Init's root refused (no 1/root here): the mounts each process sees.
  TempDir t;
  ASSERT_EQ(mkdir((t / "1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((t / "self").c_str(), 0755), 0);
  const std::string init =
      "26 32 0:24 / /proc rw - proc proc rw\n32 2 254:0 / / rw - ext4 /dev/vda1 rw\n";
  struct Row {
    const char* self;
    bool allowed;
  } rows[] = {
      {"32 2 254:0 / / rw - ext4 /dev/vda1 rw\n26 32 0:24 / /proc rw - proc proc rw\n", true},
      // A chroot below "/" sees only the mounts inside it.
      {"611 32 0:24 / /proc rw - proc proc rw\n", false},
      // A chroot that is a mount of its own: another mount at its "/".
      {"700 32 254:0 /srv/root / rw - ext4 /dev/vda1 rw\n", false},
      {"", false},
  };
  std::ofstream(t / "1/mountinfo") << init;
  for (const Row& row : rows) {
    std::ofstream(t / "self/mountinfo") << row.self;
    EXPECT_EQ(startsAllowed(t / "none", t.path()), row.allowed) << row.self;
  }
  unlink((t / "1/mountinfo").c_str());  // init's unreadable: no telling
  std::ofstream(t / "self/mountinfo") << rows[0].self;
  EXPECT_FALSE(startsAllowed(t / "none", t.path()));
}

TEST(StartRules, MaskedIsALinkToDevNull) {
  TempDir t;
  for (const char* dir : {"/etc", "/etc/systemd", "/etc/systemd/system", "/run", "/run/systemd",
                          "/run/systemd/system"}) {
    mkdir((t.path() + dir).c_str(), 0755);
  }
  EXPECT_FALSE(core::serviceMasked(t.path()));
  std::string unit = t.path() + "/etc/systemd/system/restart-verdict.service";
  std::ofstream(unit) << "[Service]\n";  // an admin's own unit is not a mask
  EXPECT_FALSE(core::serviceMasked(t.path()));
  unlink(unit.c_str());
  ASSERT_EQ(
      symlink("/dev/null", (t.path() + "/run/systemd/system/restart-verdict.service").c_str()), 0);
  EXPECT_TRUE(core::serviceMasked(t.path()));  // systemctl mask --runtime
}

}  // namespace
}  // namespace producer
