/*
 * Judges hand-made verdicts at one fixed moment, kNow, so that no result depends on the real
 * clock. published() gives a plain verdict, and each case shifts its times or the reader's limits
 * to land on one side of a rule in readVerdict. A table covers ages, thresholds and clocks with no
 * attempt known; the two tests after it add the last attempt, one failed and one that did not end.
 * Summaries are compared whole where they matter, because the order of the words counts: each
 * finding is put before what is already there, so the last one made is read first.
 */
#include "verdict/read_verdict.h"

#include <gtest/gtest.h>

#include <string>

namespace verdict {
namespace {

// This is 2027-01-15 08:00 UTC, and the dates in the expected summaries follow from it: a check at
// kNow - 60 reads 07:59. Changing it means changing them all.
constexpr std::int64_t kNow = 1'800'000'000;  // the reader's clock
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kYear = 365 * kDay;

// `worded` and `lastRunOk` keep their defaults. The tests rely on both: the summary is taken as it
// stands, not worded anew, and a failed attempt is not taken as already told by the producer. The
// 36 hours make a check two days old stale and one an hour old current.
Published published(Status status, std::int64_t checkedAt) {
  Published p;
  p.verdict.status = status;
  p.summary = "what the producer said";
  p.verdict.checkedAt = checkedAt;
  p.verdict.staleAfter = 36 * 3600;
  return p;
}

TEST(ReadVerdict, AgesThresholdsAndClocks) {
  Published restarts = published(Status::restarts, kNow - 60);
  restarts.verdict.restartsSince = kNow - 3600;
  Published reboot = published(Status::reboot, kNow - 60);
  reboot.verdict.rebootSince = kNow - 3 * kDay;
  Published restartsAhead = restarts;  // first seen while the clock was a year ahead
  restartsAhead.verdict.restartsSince = kNow + kYear;
  // The age comes out as minus one year. Without the check for ages below zero it would pass as
  // less than any limit and lower the status.
  Published rebootAhead = reboot;
  rebootAhead.verdict.rebootSince = kNow + kYear;
  ReadLimits none;
  // Restarts pending for 3600 s are younger than these 7200 s, so they read as OK.
  ReadLimits hourForRestarts;
  hourForRestarts.restartAge = 7200;
  // Three days is under the seven, so the reboot is lowered to restarts. It goes no further down,
  // to OK, because lowering restarts asks that rebootSince be unset.
  ReadLimits weekForReboot;
  weekForReboot.rebootAge = 7 * kDay;
  // The check is 60 s old and only an age above the limit is stale, so 59 is the largest limit
  // that makes it so.
  ReadLimits maxAgeMinute;
  maxAgeMinute.maxAge = 59;
  // Zero is a limit that is set, so the producer's staleAfter is not used in its place, and
  // staleness is not judged at all.
  ReadLimits neverStale;
  neverStale.maxAge = 0;
  // Falls between the two checks it is used with, at kNow - 60 and kNow - 10: the first is too old
  // for the refresh, the second is not.
  ReadLimits refreshedAt;
  refreshedAt.since = kNow - 30;
  Published security = published(Status::restarts, kNow - 60);
  security.verdict.securitySince = kNow - 4 * kDay;
  security.verdict.securityPackage = "libssl3t64";
  Published securityNew = security;
  securityNew.verdict.securitySince = kNow - 2 * kDay;
  Published securityAhead = security;
  securityAhead.verdict.securitySince = kNow + kYear;
  // Stale and held up at once: the check is 48 hours old against 36 allowed, and the update has
  // waited four days against three. The staleness is found later, so its words come first and its
  // UNKNOWN replaces the CRITICAL.
  Published securityStale = security;
  securityStale.verdict.checkedAt = kNow - 2 * kDay;
  ReadLimits securityDays;
  securityDays.securityAge = 3 * kDay;
  Published securityRecent = security;  // restarts first seen an hour ago
  securityRecent.verdict.restartsSince = kNow - 3600;
  // The restarts, an hour old against seven days, are first lowered to OK; then the update, four
  // days old against three, raises the status to reboot. Were readVerdict to take these steps the
  // other way round, the two limits could no longer be told apart so surely.
  ReadLimits securityAndRestartAge = securityDays;
  securityAndRestartAge.restartAge = 7 * kDay;

  // One row sits on the bound itself: a check dated exactly kClockSlack (300 s) ahead is still on
  // time, since only more than that counts as the clock having gone back.
  const struct {
    const char* name;
    Published published;
    ReadLimits limits;
    Status status;
    std::string summary;
  } cases[] = {
      {"as published", restarts, none, Status::restarts, "what the producer said"},
      {"restarts younger than -w are OK", restarts, hourForRestarts, Status::ok,
       "what the producer said"},
      {"a reboot younger than -c is WARNING", reboot, weekForReboot, Status::restarts,
       "what the producer said"},
      {"a restart first seen in the future is no younger: the default threshold", restartsAhead,
       none, Status::restarts, "what the producer said"},
      {"... nor with a threshold", restartsAhead, hourForRestarts, Status::restarts,
       "what the producer said"},
      {"a reboot first seen in the future stays CRITICAL", rebootAhead, weekForReboot,
       Status::reboot, "what the producer said"},
      {"older than its STALE_AFTER", published(Status::ok, kNow - 2 * kDay), none, Status::unknown,
       "verdict is stale: last check 2027-01-13 08:00 UTC, 2 days ago; what the producer said"},
      {"older than -a", published(Status::ok, kNow - 60), maxAgeMinute, Status::unknown,
       "verdict is stale: last check 2027-01-15 07:59 UTC, 1 minute ago; what the producer said"},
      {"-a 0: never stale", published(Status::ok, kNow - kYear), neverStale, Status::ok,
       "what the producer said"},
      {"a check a year ahead of the clock is never fresh", published(Status::ok, kNow + kYear),
       none, Status::unknown,
       "clock went back: last check dated 2028-01-15 08:00 UTC, ahead of this host's clock "
       "(2027-01-15 08:00 UTC); what the producer said"},
      {"... even when never stale", published(Status::ok, kNow + kYear), neverStale,
       Status::unknown,
       "clock went back: last check dated 2028-01-15 08:00 UTC, ahead of this host's clock "
       "(2027-01-15 08:00 UTC); what the producer said"},
      {"a check a few seconds ahead is on time", published(Status::ok, kNow + kClockSlack), none,
       Status::ok, "what the producer said"},
      {"older than the refresh asked for", published(Status::restarts, kNow - 60), refreshedAt,
       Status::unknown,
       "not refreshed: last check 2027-01-15 07:59 UTC, before the refresh asked for at "
       "2027-01-15 07:59:30 UTC; what the producer said"},
      {"newer than the refresh", published(Status::restarts, kNow - 10), refreshedAt,
       Status::restarts, "what the producer said"},
      {"a security update held up past -s is CRITICAL, said first", security, securityDays,
       Status::reboot, "security update pending 4 d: libssl3t64; what the producer said"},
      {"... whatever -w says of the restarts", securityRecent, securityAndRestartAge,
       Status::reboot, "security update pending 4 d: libssl3t64; what the producer said"},
      {"... not before", securityNew, securityDays, Status::restarts, "what the producer said"},
      {"... nor without -s", security, none, Status::restarts, "what the producer said"},
      {"... nor from a time ahead of the clock", securityAhead, securityDays, Status::restarts,
       "what the producer said"},
      {"a stale verdict stays UNKNOWN, and says both", securityStale, securityDays, Status::unknown,
       "verdict is stale: last check 2027-01-13 08:00 UTC, 2 days ago; security update pending "
       "4 d: libssl3t64; what the producer said"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, as the loop goes on to the next one.
    SCOPED_TRACE(c.name);
    Reading r = readVerdict(c.published, c.limits, std::nullopt, kNow);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.summary, c.summary);
  }
}

TEST(ReadVerdict, AFailedAttemptThatCouldNotPublishIsSeen) {
  Published ok = published(Status::ok, kNow - 3600);
  // It failed a minute ago, after the check published an hour ago, and the published run itself
  // went well: all three are needed for the doubt.
  Attempt failed{kNow - 60,
                 false,
                 "cannot publish in /var/lib/restart-verdict: No space left on device",
                 "/var/lib/restart-verdict",
                 std::nullopt,
                 std::nullopt,
                 std::nullopt};
  Reading r = readVerdict(ok, {}, failed, kNow);
  EXPECT_EQ(r.status, Status::unknown);
  EXPECT_EQ(r.summary,
            "last check failed at 2027-01-15 07:59 UTC: cannot publish in "
            "/var/lib/restart-verdict: No space left on device; the verdict published at "
            "2027-01-15 07:00 UTC follows; what the producer said");
  // One doubt only: the empty limits leave the 36 hours in force, and an hour is well within them.
  ASSERT_EQ(r.doubts.size(), 1u);
  EXPECT_EQ(r.doubts[0].first, Doubt::attemptFailed);

  // The attempt that published is no news, and neither is an older one.
  Attempt good{kNow - 3600,  true,         "",          "/var/lib/restart-verdict",
               std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(readVerdict(ok, {}, good, kNow).status, Status::ok);
  Attempt older = failed;
  // Before the published check, made at kNow - 3600, so that check has overtaken the failure.
  older.at = kNow - 7200;
  EXPECT_EQ(readVerdict(ok, {}, older, kNow).status, Status::ok);
  // A failure the run published is said once, by the producer.
  Published saidSo = published(Status::unknown, kNow - 60);
  // This check and the failed attempt have the same time, kNow - 60, which still counts as not
  // older. Only lastRunOk being false keeps the failure from being said twice.
  saidSo.summary = "last check failed at 2027-01-15 07:59 UTC: needrestart failed";
  saidSo.lastRunOk = false;
  EXPECT_EQ(readVerdict(saidSo, {}, failed, kNow).summary, saidSo.summary);
  // Told by the status file's field, whatever the producer's words.
  saidSo.summary = "needrestart failed";
  EXPECT_EQ(readVerdict(saidSo, {}, failed, kNow).summary, "needrestart failed");
}

TEST(ReadVerdict, ACheckThatBeganAndDidNotEndByItsTimeIsSeen) {
  Published ok = published(Status::ok, kNow - 3600);
  // The last two values are when the check began, 07:43:20, and when it was to end, 07:57:50; the
  // summary drops the seconds. `ok` is true, so the doubt comes from these times and not from a
  // failure.
  Attempt running{kNow - 3600,  true,        "",        "/var/lib/restart-verdict",
                  std::nullopt, kNow - 1000, kNow - 130};
  Reading r = readVerdict(ok, {}, running, kNow);
  EXPECT_EQ(r.status, Status::unknown);
  EXPECT_EQ(r.summary,
            "last check did not finish: it began at 2027-01-15 07:43 UTC and was to end by "
            "2027-01-15 07:57 UTC; the verdict published at 2027-01-15 07:00 UTC follows; what "
            "the producer said");
  // Still within its time: it runs, and the verdict stands.
  running.runningUntil = kNow + 10;
  EXPECT_EQ(readVerdict(ok, {}, running, kNow).status, Status::ok);
  // A check published since it began says the rest.
  running.runningUntil = kNow - 130;
  // Published at kNow - 60, after the attempt began at kNow - 1000, so the overdue end no longer
  // matters.
  EXPECT_EQ(readVerdict(published(Status::ok, kNow - 60), {}, running, kNow).status, Status::ok);
}

}  // namespace
}  // namespace verdict
