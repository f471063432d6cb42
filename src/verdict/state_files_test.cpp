/*
 * Checks the three text formats by writing them and reading them back, and by reading hand-written
 * text that is old, damaged or incomplete. The verdicts come from judgeFacts on one shared set of
 * facts at the fixed time kAt, so the expected times and words are exact. The status file is also
 * compared as a whole, which pins its field names, order and quoting for readers outside this
 * program.
 */
#include "verdict/state_files.h"

#include <gtest/gtest.h>

#include <string>

#include "published_example.h"
#include "verdict/judge_facts.h"
#include "verdict/wording.h"

namespace verdict {
namespace {

using tests::kAt;
using tests::rebootAndRestarts;
using tests::runAt;

TEST(StateFiles, TheStatusFileHasOneFieldALineForTheShellAndThePlugin) {
  Facts f = rebootAndRestarts();
  // The line break in the error must come out as '?', both in the error field and inside the
  // summary, or the value would spread over two lines of the file.
  RunInfo run = runAt(kAt, "needrestart failed\nwith two lines");
  // The times follow from kAt: 1800000000 - 9 * 86400 = 1799222400 for the reboot and 1800000000 -
  // 3600 = 1799996400 for the restarts. Plain values stay bare, and those with blanks or
  // semicolons are quoted.
  EXPECT_EQ(statusFileText(judgeFacts(f, run)),
            "status=3\n"
            "status_text=UNKNOWN\n"
            "checked_at=1800000000\n"
            "last_success_at=1800000000\n"
            "last_run_ok=0\n"
            "stale_after=129600\n"
            "error='needrestart failed?with two lines'\n"
            "summary='last check failed at 2027-01-15 08:00 UTC: needrestart failed?with two "
            "lines; the last good verdict follows; reboot pending for 9 days: kernel 6.2 "
            "expected, 6.1 running; restarts pending for 1 hour: 1 service, 1 session'\n"
            "perfdata='services=1;;;0 containers=0;;;0 sessions=1;;;0 unparsed=0;;;0'\n"
            "reboot_since=1799222400\n"
            "restarts_since=1799996400\n"
            "kernel_state=reboot\n"
            "kernel_status=3\n"
            "kernel_current=6.1\n"
            "kernel_expected=6.2\n"
            "microcode_state=unchecked\n"
            "microcode_status=\n"
            "microcode_current=\n"
            "microcode_expected=\n"
            "services=1\n"
            "containers=0\n"
            "sessions=1\n"
            "lines_not_understood=0\n"
            "read_error=0\n"
            "complete=1\n"
            "interpreters_unchecked=\n"
            "security_items=0\n"
            "users_own_items=0\n"
            "packages=\n"
            "packages_more=0\n"
            "security_since=\n"
            "security_package=\n");
}

TEST(StateFiles, TheStatusFileReadsBackAsItWasWritten) {
  Facts f = rebootAndRestarts();
  // A good and a failed check both have to survive the round trip. The empty error is what makes
  // the run a good one.
  for (const char* error : {"", "needrestart timed out after 300 s"}) {
    SCOPED_TRACE(error);
    RunInfo run = runAt(kAt, error);
    Verdict j = judgeFacts(f, run);
    Published p;
    ASSERT_TRUE(parseStatus(statusFileText(j), p));
    EXPECT_EQ(p.verdict.status, j.status);
    EXPECT_EQ(p.summary, summaryOf(j, kAt));
    EXPECT_EQ(p.verdict.checkedAt, kAt);
    EXPECT_EQ(p.verdict.lastSuccessAt, kAt);
    EXPECT_EQ(p.lastRunOk, *error == '\0');
    EXPECT_EQ(p.verdict.staleAfter, 129600);
    EXPECT_EQ(p.verdict.rebootSince, kAt - 9 * 86400);
    EXPECT_EQ(p.verdict.restartsSince, kAt - 3600);
    // Worded anew by a reader, with the ages as it reads: the same words as
    // the producer's at the check's time.
    EXPECT_TRUE(p.worded);
    EXPECT_EQ(summaryOf(p.verdict, kAt), p.summary);
    // The restarts were an hour old at the check, so five hours later the same parts must give
    // six: 3600 + 18000 = 21600 s. This shows that the ages are computed from the stored times and
    // not copied from the summary.
    EXPECT_NE(summaryOf(p.verdict, kAt + 5 * 3600).find("restarts pending for 6 hours"),
              std::string::npos);
  }
}

TEST(StateFiles, TheWhyReadsBackWithEveryByteOfItsFields) {
  // Holds the bytes the format itself uses: tab and newline as separators, and the backslash once
  // before a letter and once at the very end, where a careless unescape would go wrong.
  const std::string hostile = "a\tb\nc\rd\\e\\";
  Verdict j = judgeFacts(rebootAndRestarts(), runAt(kAt, ""));
  ASSERT_FALSE(j.items.empty());
  j.whyError = hostile;
  j.items[0].usersOwn = hostile;
  // The fields are path, package, installed version, running version, time and security. Assigning
  // the list leaves exactly one file, which the size check below relies on.
  j.items[0].files = {{hostile, hostile, hostile, "1:2.0\r", kAt - 60, true}};
  // Judged from the same facts, so its items stand in the same places and the index in each line
  // finds its item.
  Verdict back = judgeFacts(rebootAndRestarts(), runAt(kAt, ""));
  readWhy(whyText(j), back);
  EXPECT_EQ(back.whyError, hostile);
  EXPECT_EQ(back.items[0].usersOwn, hostile);
  ASSERT_EQ(back.items[0].files.size(), 1u);
  const FileReason& f = back.items[0].files[0];
  EXPECT_EQ(f.path, hostile);
  EXPECT_EQ(f.package, hostile);
  EXPECT_EQ(f.installedVersion, hostile);
  EXPECT_EQ(f.runningVersion, "1:2.0\r");
  EXPECT_EQ(f.upgradedAt, kAt - 60);
  EXPECT_EQ(f.security, true);
}

TEST(StateFiles, StatusFileAndAttemptRecordRead) {
  Published p;
  // Unquoted values are taken whole, blanks included, and new_field is passed over. None of the
  // verdict's parts is present, which is accepted but leaves worded false.
  ASSERT_TRUE(parseStatus(
      "status=1\nstatus_text=WARNING\nchecked_at=1765800000\nlast_success_at=1765800000\n"
      "last_run_ok=1\nstale_after=129600\nerror=\nsummary=restarts pending: 1 service\n"
      "perfdata=services=1;;;0\nreboot_since=\nrestarts_since=1765700000\nnew_field=x\n",
      p));
  EXPECT_EQ(p.verdict.status, Status::restarts);
  EXPECT_EQ(p.verdict.checkedAt, 1765800000);
  EXPECT_EQ(p.verdict.staleAfter, 129600);
  EXPECT_EQ(p.summary, "restarts pending: 1 service");
  EXPECT_FALSE(p.verdict.rebootSince);
  EXPECT_EQ(p.verdict.restartsSince, 1765700000);
  EXPECT_FALSE(p.worded);  // an older version's file: its words stand
  // Each text breaks one rule, apart from the empty one, which lacks all required fields. The last
  // has a time of twenty digits, beyond the eighteen that parseNumber takes.
  const char* damaged[] = {
      "",
      "status=1\nchecked_at=1\n",                  // no stale_after
      "status=4\nchecked_at=1\nstale_after=0\n",   // no such status
      "status=1\nchecked_at=-5\nstale_after=0\n",  // no time
      "status=1\nchecked_at=1\nstale_after=0\nreboot_since=x\n",
      "status=1\nchecked_at=1\nstale_after=0\nlast_run_ok=yes\n",
      "status=1\nchecked_at=99999999999999999999\nstale_after=0\n",
  };
  for (const char* text : damaged) {
    // A fresh target for each text, so nothing read from one case can help the next.
    Published q;
    EXPECT_FALSE(parseStatus(text, q)) << text;
  }

  // The members left out keep their defaults. The error holds a newline and an escape byte to show
  // that both become '?', while the rest of the colour sequence stays as plain text.
  Attempt a{1765800000,
            false,
            "line one\nline two\x1b[31m",
            "/var/lib/restart-verdict",
            std::nullopt,
            std::nullopt,
            std::nullopt};
  Attempt back;
  ASSERT_TRUE(parseAttempt(attemptText(a), back));
  EXPECT_EQ(back.at, a.at);
  EXPECT_FALSE(back.ok);
  EXPECT_EQ(back.error, "line one?line two?[31m");  // one line, safe to show
  EXPECT_EQ(back.stateDir, a.stateDir);
  EXPECT_FALSE(back.rebootMarker);
  a.rebootMarker = true;
  ASSERT_TRUE(parseAttempt(attemptText(a), back));
  EXPECT_EQ(back.rebootMarker, true);
  // Refused for want of a time, although the outcome is there.
  EXPECT_FALSE(parseAttempt("ok=1\n", back));
  // A check that is running: when it began and by when it ends, both.
  a.runningSince = 1765800100;
  // Set beside the outcome of the check that ended, so one record holds both the last result and
  // the running check.
  a.runningUntil = 1765800970;
  ASSERT_TRUE(parseAttempt(attemptText(a), back));
  EXPECT_EQ(back.runningSince, a.runningSince);
  EXPECT_EQ(back.runningUntil, a.runningUntil);
  // Must be a fresh Attempt: back still holds runningUntil from the read above, which would
  // complete the pair and let this record pass.
  Attempt half;
  EXPECT_FALSE(parseAttempt("at=1\nok=1\nrunning_since=5\n", half));
}

}  // namespace
}  // namespace verdict
