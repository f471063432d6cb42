#include "verdict/pending_since.h"

#include <gtest/gtest.h>

#include "verdict/wording.h"

namespace verdict {
namespace {

// A report naming these, and with a reboot pending or not (the kernel's
// and the microcode's statuses as needrestart gives them).
Facts pending(std::vector<std::string> services, std::vector<std::string> sessions = {},
              bool reboot = false, const char* kSta = "1", const char* ucSta = "1") {
  Facts f;
  f.verSeen = true;
  f.services = std::move(services);
  f.sessions = std::move(sessions);
  f.kSta = reboot ? "3" : kSta;
  f.ucSta = ucSta;
  return f;
}

TEST(PendingSince, ItemsKeepTheirTimeWhileTheyStayPending) {
  Since first =
      updateSince({}, pending({"cron.service", "ssh.service"}, {"ann @ pts/1"}, true), 100);
  EXPECT_EQ(first.reboot, 100);
  EXPECT_EQ(first.services,
            (std::map<std::string, std::int64_t>{{"cron.service", 100}, {"ssh.service", 100}}));

  // ssh restarted, dbus new, the reboot still pending (perhaps for a newer
  // kernel: the time stays).
  Since second = updateSince(first, pending({"cron.service", "dbus.service"}, {}, true), 200);
  EXPECT_EQ(second.reboot, 100);
  EXPECT_EQ(second.services,
            (std::map<std::string, std::int64_t>{{"cron.service", 100}, {"dbus.service", 200}}));
  EXPECT_TRUE(second.sessions.empty());

  // The reboot done, then pending again: it starts anew.
  Since third = updateSince(second, pending({}), 300);
  EXPECT_FALSE(third.reboot);
  EXPECT_EQ(updateSince(third, pending({}, {}, true), 400).reboot, 400);
}

TEST(PendingSince, AStatusNeedrestartCouldNotTellKeepsThePendingReboot) {
  Since pendingReboot = updateSince({}, pending({}, {}, true), 100);
  // Unknown kernel, unknown microcode, unknown kernel without microcode lines.
  for (auto [kSta, ucSta] : {std::pair{"0", "1"}, std::pair{"1", "0"}, std::pair{"0", ""}}) {
    SCOPED_TRACE(std::string(kSta) + "/" + ucSta);
    Facts unclear = pending({}, {}, false, kSta, ucSta);
    if (*ucSta == '\0') unclear.ucSta.reset();
    EXPECT_EQ(updateSince(pendingReboot, unclear, 200).reboot, 100);
    // Unknown starts nothing that was not pending.
    EXPECT_FALSE(updateSince({}, unclear, 200).reboot);
  }
}

TEST(PendingSince, NoTimeIsLaterThanTheCheckThatKeepsIt) {
  // First seen while the clock ran a year ahead, then the clock stepped back.
  constexpr std::int64_t kAhead = 100 + 365 * 86400;
  Since ahead = updateSince({}, pending({"cron.service"}, {"ann @ pts/1"}, true), kAhead);
  Since back = updateSince(ahead, pending({"cron.service"}, {"ann @ pts/1"}, true), 100);
  EXPECT_EQ(back.reboot, 100);
  EXPECT_EQ(back.services.at("cron.service"), 100);
  EXPECT_EQ(back.sessions.at("ann @ pts/1"), 100);
  // A failed run carries the times, no later than itself either.
  Since carried = clampSince(ahead, 100);
  EXPECT_EQ(carried.reboot, 100);
  EXPECT_EQ(carried.services.at("cron.service"), 100);
  EXPECT_EQ(clampSince(back, 500).services.at("cron.service"), 100);  // earlier ones stay
}

TEST(PendingSince, TheStateFileReadsBackWhateverTheNames) {
  Since since;
  since.reboot = 1765800000;
  since.services = {{"a\tb c", 1}, {"", 2}};
  since.containers = {{"web (LXC)", 3}};
  since.sessions = {{"root @ /dev/pts/0\r", 4}};
  Since back = parseSince(sinceText(since));
  EXPECT_EQ(back.reboot, since.reboot);
  EXPECT_EQ(back.services, since.services);
  EXPECT_EQ(back.containers, since.containers);
  EXPECT_EQ(back.sessions, since.sessions);
  // What cannot be read is left out, not guessed.
  Since odd = parseSince("service\tx\tname\nnothing\nsession\t5\tok\nreboot\t-\t\n");
  EXPECT_TRUE(odd.services.empty());
  EXPECT_FALSE(odd.reboot);
  EXPECT_EQ(odd.sessions, (std::map<std::string, std::int64_t>{{"ok", 5}}));
}

TEST(PendingSince, AgesInWords) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "less than a minute"}, {59, "less than a minute"}, {60, "1 minute"},
      {3599, "59 minutes"},      {7200, "2 hours"},          {86400, "1 day"},
      {9 * 86400 + 5, "9 days"},
  };
  for (auto [seconds, words] : cases) EXPECT_EQ(ageWords(seconds), words) << seconds;
}

}  // namespace
}  // namespace verdict
