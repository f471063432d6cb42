#include "verdict/pending_since.h"

#include <gtest/gtest.h>

#include "verdict/wording.h"

namespace verdict {
namespace {

Facts pending(std::vector<std::string> services, std::vector<std::string> sessions = {}) {
  Facts f;
  f.verSeen = true;
  f.services = std::move(services);
  f.sessions = std::move(sessions);
  return f;
}

Judgement reboot(bool pending) {
  return Judgement{Status::ok, pending ? Part::reboot : Part::current, Part::current, ""};
}

TEST(PendingSince, ItemsKeepTheirTimeWhileTheyStayPending) {
  Since first =
      updateSince({}, pending({"cron.service", "ssh.service"}, {"ann @ pts/1"}), reboot(true), 100);
  EXPECT_EQ(first.reboot, 100);
  EXPECT_EQ(first.services,
            (std::map<std::string, std::int64_t>{{"cron.service", 100}, {"ssh.service", 100}}));

  // ssh restarted, dbus new, the reboot still pending (perhaps for a newer
  // kernel: the time stays).
  Since second = updateSince(first, pending({"cron.service", "dbus.service"}), reboot(true), 200);
  EXPECT_EQ(second.reboot, 100);
  EXPECT_EQ(second.services,
            (std::map<std::string, std::int64_t>{{"cron.service", 100}, {"dbus.service", 200}}));
  EXPECT_TRUE(second.sessions.empty());

  // The reboot done, then pending again: it starts anew.
  Since third = updateSince(second, pending({}), reboot(false), 300);
  EXPECT_FALSE(third.reboot);
  EXPECT_EQ(updateSince(third, pending({}), reboot(true), 400).reboot, 400);
}

TEST(PendingSince, AStatusNeedrestartCouldNotTellKeepsThePendingReboot) {
  Since pendingReboot = updateSince({}, pending({}), reboot(true), 100);
  for (auto [kernel, microcode] :
       {std::pair{Part::unknown, Part::current}, std::pair{Part::current, Part::unknown},
        std::pair{Part::unknown, Part::unchecked}}) {
    SCOPED_TRACE(static_cast<int>(kernel) * 10 + static_cast<int>(microcode));
    Judgement unclear{Status::unknown, kernel, microcode, ""};
    EXPECT_EQ(updateSince(pendingReboot, pending({}), unclear, 200).reboot, 100);
    // Unknown starts nothing that was not pending.
    EXPECT_FALSE(updateSince({}, pending({}), unclear, 200).reboot);
  }
}

TEST(PendingSince, NoTimeIsLaterThanTheCheckThatKeepsIt) {
  // First seen while the clock ran a year ahead, then the clock stepped back.
  constexpr std::int64_t kAhead = 100 + 365 * 86400;
  Since ahead = updateSince({}, pending({"cron.service"}, {"ann @ pts/1"}), reboot(true), kAhead);
  Since back = updateSince(ahead, pending({"cron.service"}, {"ann @ pts/1"}), reboot(true), 100);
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
