/*
 * Checks the record readers against a small dpkg and apt tree built in a temporary directory, so
 * that the expected owners, versions and times are fixed by the test and not by the host. Each
 * test builds its own Records and adds the logs or lists it needs. The versions read from the
 * status file are passed on to the upgrade and security lookups, in the order a caller would use
 * them. The compressed case needs apt's real helper and is skipped where there is none.
 */
#include "producer/host_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/file_io.h"
#include "temp_dir.h"

namespace producer {
namespace {

using tests::TempDir;

// Truncates, so a test can replace a file it wrote before. A failed assertion leaves this helper
// but does not by itself stop the test that called it.
void write(const std::string& path, const std::string& text) {
  core::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd && core::writeAll(fd.get(), text)) << path;
}

// A host's records as dpkg and apt keep them: two libraries upgraded, one
// by a security update, a diverted file, and an administrator's own
// diversion.
struct Records {
  TempDir t;
  // The helper's path keeps its default, since the constructor redirects just the data files to
  // the temporary directory.
  RecordPlaces places;
  Records() {
    places.dpkgDir = t / "dpkg";
    places.dpkgLog = t / "dpkg.log";
    places.aptLists = t / "lists";
    // The order counts: mkdir makes one level at a time, so "dpkg" must come before "dpkg/info".
    for (const char* dir : {"dpkg", "dpkg/info", "lists"}) mkdir((t / dir).c_str(), 0755);
    write(t / "dpkg/info/libssl3:amd64.list", "/.\n/usr\n/usr/lib/x86_64-linux-gnu/libssl.so.3\n");
    // Debian 12's packages list /lib; a process maps /usr/lib.
    write(t / "dpkg/info/zlib1g:amd64.list", "/.\n/lib/x86_64-linux-gnu/libz.so.1.2.13\n");
    // Both this package and diverter list /usr/bin/cat, so the diversion has to decide between
    // them.
    write(t / "dpkg/info/coreutils.list", "/usr/bin/cat\n");
    write(t / "dpkg/info/diverter.list", "/usr/bin/cat\n");
    write(t / "dpkg/diversions",
          "/usr/bin/cat\n/usr/bin/cat.real\ndiverter\n/usr/bin/vi\n/usr/bin/vi.mine\n:\n");
    // Holds a continuation line, which must not be read as a field, and a last stanza without a
    // blank line after it, which must still be ended.
    write(t / "dpkg/status",
          "Package: libssl3\nStatus: install ok installed\nArchitecture: amd64\n"
          "Version: 3.0.16-1~deb12u1\nDescription: x\n more\n\n"
          "Package: zlib1g\nStatus: install ok installed\nArchitecture: amd64\nVersion: "
          "1:1.2.13-1\n\n"
          "Package: removed\nStatus: deinstall ok config-files\nVersion: 1\n");
  }
};

TEST(HostRecords, WhosePackageAFileIsAsDpkgSAnswers) {
  Records r;
  std::map<std::string, std::optional<std::string>> owners;
  EXPECT_EQ(fileOwners(r.places,
                       {"/usr/lib/x86_64-linux-gnu/libssl.so.3",
                        "/usr/lib/x86_64-linux-gnu/libz.so.1.2.13", "/usr/bin/cat",
                        "/usr/bin/cat.real", "/usr/bin/vi", "/home/eve/lib/libz.so.1"},
                       owners),
            "");
  EXPECT_EQ(owners["/usr/lib/x86_64-linux-gnu/libssl.so.3"], "libssl3");
  EXPECT_EQ(owners["/usr/lib/x86_64-linux-gnu/libz.so.1.2.13"], "zlib1g");  // usr-merge
  EXPECT_EQ(owners["/usr/bin/cat"], "diverter");               // the diverting package's own
  EXPECT_EQ(owners["/usr/bin/cat.real"], "coreutils");         // the diverted one's
  EXPECT_EQ(owners["/usr/bin/vi"], std::nullopt);              // an administrator's own diversion
  EXPECT_EQ(owners["/home/eve/lib/libz.so.1"], std::nullopt);  // no package's: never guessed
  RecordPlaces none = r.places;
  // A missing database must come back as an error, not as files that no package owns.
  none.dpkgDir = r.t / "nowhere";
  EXPECT_NE(fileOwners(none, {"/usr/bin/cat"}, owners), "");
}

TEST(HostRecords, VersionsUpgradesAndSecurityFromTheirOwnFiles) {
  Records r;
  std::map<std::string, std::string> versions;
  // "removed" is asked for too, but its status ends in "config-files", so it must be left out of
  // the versions.
  ASSERT_EQ(installedVersions(r.places, {"libssl3", "zlib1g", "removed"}, versions), "");
  EXPECT_EQ(versions, (std::map<std::string, std::string>{{"libssl3", "3.0.16-1~deb12u1"},
                                                          {"zlib1g", "1:1.2.13-1"}}));
  // The last upgrade to the version now, newest file first: zlib1g's is in
  // the rotated copy, libssl3's in the log (an older one too).
  write(r.t / "dpkg.log",
        "2027-01-02 10:00:00 upgrade libssl3:amd64 3.0.14-1~deb12u1 3.0.15-1~deb12u1\n"
        "garbage line\n"
        "2027-01-03 10:00:00 upgrade libssl3:amd64 3.0.15-1~deb12u1 3.0.16-1~deb12u1\n"
        "2027-01-03 10:00:01 status installed libssl3:amd64 3.0.16-1~deb12u1\n");
  // zlib1g has no line in the current log, which makes the search go on to this copy.
  write(r.t / "dpkg.log.1", "2026-12-01 09:00:00 upgrade zlib1g:amd64 1:1.2.12-1 1:1.2.13-1\n");
  std::map<std::string, Upgrade> upgrades;
  ASSERT_EQ(lastUpgrades(r.places, versions, upgrades), "");
  // The log also holds the step from 3.0.14 to 3.0.15; the answer must be the version before the
  // installed one, not the oldest seen.
  EXPECT_EQ(upgrades["libssl3"].from, "3.0.15-1~deb12u1");
  EXPECT_EQ(upgrades["zlib1g"].from, "1:1.2.12-1");
  LogLine l;
  ASSERT_TRUE(parseLogLine("2027-01-03 10:00:00 upgrade a:amd64 1 2", l));
  std::tm tm{};
  // 127 is 2027 counted from 1900. Going through mktime here as well makes the comparison hold in
  // any time zone.
  tm.tm_year = 127, tm.tm_mon = 0, tm.tm_mday = 3, tm.tm_hour = 10, tm.tm_isdst = -1;
  EXPECT_EQ(l.at, static_cast<std::int64_t>(std::mktime(&tm)));  // the log's local time
  // In turn: an empty line, five fields instead of six, a date shorter than ten characters, an
  // action that is not an upgrade or install, and a year that is no number.
  for (const char* bad :
       {"", "2027-01-03 10:00:00 upgrade a 1", "2027-1-3 10:00:00 upgrade a 1 2",
        "2027-01-03 10:00:00 remove a 1 2", "xxxx-01-03 10:00:00 upgrade a 1 2"}) {
    EXPECT_FALSE(parseLogLine(bad, l)) << bad;
  }

  // A signed InRelease of a security origin; a Release of another.
  write(r.t / "lists/sec_dists_bookworm-security_InRelease",
        "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nOrigin: Debian\n"
        "Label: Debian-Security\nSuite: oldstable-security\n");
  // zlib1g is listed at 1:1.2.13-0 while 1:1.2.13-1 is installed, so a match by name alone would
  // fail the test.
  write(r.t / "lists/sec_dists_bookworm-security_main_binary-amd64_Packages",
        "Package: libssl3\nVersion: 3.0.16-1~deb12u1\n\nPackage: zlib1g\nVersion: 1:1.2.13-0\n");
  write(r.t / "lists/main_dists_bookworm_Release",
        "Origin: Debian\nLabel: Debian\nSuite: bookworm\n");
  // Lists zlib1g at exactly the installed version, yet it must stay out of the result because this
  // origin is not a security one.
  write(r.t / "lists/main_dists_bookworm_main_binary-amd64_Packages",
        "Package: zlib1g\nVersion: 1:1.2.13-1\n");
  bool known = false;
  std::set<std::string> published;
  ASSERT_EQ(securityPublished(r.places, versions, known, published), "");
  EXPECT_TRUE(known);
  EXPECT_EQ(published, std::set<std::string>{"libssl3"});
  EXPECT_TRUE(securityRelease("Origin: x\nSuite: trixie-security\n"));
  // The label stands in a second stanza, which must not count.
  EXPECT_FALSE(securityRelease("Origin: x\nSuite: trixie\n\nLabel: Debian-Security\n"));
  // Without a list of a security origin, nothing can be told.
  unlink((r.t / "lists/sec_dists_bookworm-security_InRelease").c_str());
  // The call adds to the set without clearing it, while it resets `known` itself.
  published.clear();
  ASSERT_EQ(securityPublished(r.places, versions, known, published), "");
  EXPECT_FALSE(known);
}

TEST(HostRecords, CompressedCopiesAreReadThroughAptsHelper) {
  Records r;
  if (access(r.places.aptHelper.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << r.places.aptHelper;
  // Both files must exist though empty: without dpkg.log the read fails, and without dpkg.log.1
  // the search ends before it gets to the packed copy.
  write(r.t / "dpkg.log", "");
  write(r.t / "dpkg.log.1", "");
  write(r.t / "plain", "2026-11-01 09:00:00 upgrade zlib1g:amd64 1:1.2.11-1 1:1.2.13-1\n");
  ASSERT_EQ(
      std::system(("gzip -c '" + r.t / "plain" + "' >'" + r.t / "dpkg.log.2.gz" + "'").c_str()), 0);
  std::map<std::string, Upgrade> upgrades;
  ASSERT_EQ(lastUpgrades(r.places, {{"zlib1g", "1:1.2.13-1"}}, upgrades), "");
  EXPECT_EQ(upgrades["zlib1g"].from, "1:1.2.11-1");
  // One that cannot be unpacked is said, not taken as empty.
  RecordPlaces broken = r.places;
  // A helper that fails on every call stands for a copy that cannot be unpacked.
  broken.aptHelper = "/bin/false";
  std::map<std::string, Upgrade> none;
  // The name in the message ends in ".gz" because no plain dpkg.log.2 exists and the search falls
  // back to the packed name.
  EXPECT_EQ(lastUpgrades(broken, {{"zlib1g", "1:1.2.13-1"}}, none),
            "cannot unpack " + r.t / "dpkg.log.2.gz (/bin/false cat-file)");
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace producer
