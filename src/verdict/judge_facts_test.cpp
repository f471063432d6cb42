/*
 * Feeds report text through gatherFacts and judgeFacts and checks the status together with the
 * exact sentence from summaryOf, so a change of wording fails here as well as a change of
 * judgement. The cases cover the precedence between statuses, failed runs, ages of pending items
 * and read errors. The last test builds its items by hand, since noteSecurityHold works on files
 * that judgeFacts does not set.
 */
#include "verdict/judge_facts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "test_io.h"
#include "verdict/gather_facts.h"
#include "verdict/wording.h"

namespace verdict {
namespace {

using tests::chunk;
using tests::failure;
using tests::ScriptedSource;

// The steps script what the reader gets, chunks of text or a failure. The source is declared
// before the reader, so it is destroyed after it.
Facts gather(std::vector<tests::ReadStep> steps) {
  ScriptedSource source(std::move(steps));
  core::LineReader reader(source);
  Facts facts;
  gatherFacts(reader, facts);
  return facts;
}

// Has the version line, so reports built on it count as complete, but no kernel status: each use
// adds its own to reach the verdict it wants.
const std::string kHeader = "NEEDRESTART-VER: 3.6\nNEEDRESTART-KCUR: 6.1.0-18-amd64\n";
// Running and expected kernel agree and the status is 1, so this alone judges as ok and whatever a
// case appends decides the outcome.
const std::string kKernelCurrent =
    kHeader + "NEEDRESTART-KEXP: 6.1.0-18-amd64\nNEEDRESTART-KSTA: 1\n";

// The kernel part is checked apart from the overall status because the two can differ: obsolete
// microcode means a reboot while the kernel is current, and a report lacking the version line is
// unknown although its kernel status 3 still reads as reboot.
TEST(JudgeFacts, StatusFollowsTheReport) {
  const struct {
    const char* name;
    std::string report;
    Status status;
    Part kernel;
    std::string summary;
  } cases[] = {
      {"all clear", kKernelCurrent + "NEEDRESTART-UCSTA: 1\n", Status::ok, Part::current,
       "no restarts pending"},
      {"container: no kernel lines", "NEEDRESTART-VER: 3.6\n", Status::ok, Part::unchecked,
       "no restarts pending; kernel not checked"},
      {"restarts pending",
       kKernelCurrent + "NEEDRESTART-SVC: cron.service\nNEEDRESTART-SVC: ssh.service\n"
                        "NEEDRESTART-SESS: root @ /dev/pts/0\n",
       Status::restarts, Part::current, "restarts pending: 2 services, 1 session"},
      {"a container to restart", kKernelCurrent + "NEEDRESTART-CONT: web (lxc)\n", Status::restarts,
       Part::current, "restarts pending: 1 container"},
      {"kernel upgrade pending",
       kHeader + "NEEDRESTART-KEXP: 6.1.0-20-amd64\nNEEDRESTART-KSTA: 3\nNEEDRESTART-SVC: cron\n",
       Status::reboot, Part::reboot,
       "reboot pending: kernel 6.1.0-20-amd64 expected, 6.1.0-18-amd64 running; "
       "restarts pending: 1 service"},
      {"ABI-compatible kernel upgrade", kHeader + "NEEDRESTART-KSTA: 2\n", Status::reboot,
       Part::reboot, "reboot pending: kernel (not named) expected, 6.1.0-18-amd64 running"},
      {"obsolete microcode",
       kKernelCurrent + "NEEDRESTART-UCSTA: 2\nNEEDRESTART-UCCUR: 0x1\nNEEDRESTART-UCEXP: 0x2\n",
       Status::reboot, Part::current, "reboot pending: microcode 0x2 expected, 0x1 running"},
      {"kernel status 0: needrestart could not tell", kHeader + "NEEDRESTART-KSTA: 0\n",
       Status::unknown, Part::unknown, "kernel status unknown (0)"},
      {"kernel status of another value", kHeader + "NEEDRESTART-KSTA: 1 \n", Status::unknown,
       Part::unknown, "kernel status unknown (1 )"},
      {"a line not understood", kKernelCurrent + "NEEDRESTART-PID: x=1\n", Status::unknown,
       Part::current, "1 report line not understood"},
      {"unparsable and over-long lines",
       kKernelCurrent + "garbage\n" + std::string(70000, 'x') + "\nNEEDRESTART-SVC: a\n",
       Status::unknown, Part::current,
       "2 report lines not understood; restarts pending: 1 service"},
      {"a reboot stays certain beside lines not understood", kHeader + "NEEDRESTART-KSTA: 3\nodd\n",
       Status::reboot, Part::reboot,
       "reboot pending: kernel (not named) expected, 6.1.0-18-amd64 running; 1 report line not "
       "understood"},
      {"a value is never a key: names with separators stay entries",
       kKernelCurrent + "NEEDRESTART-SVC: NEEDRESTART-KSTA: 3\n", Status::restarts, Part::current,
       "restarts pending: 1 service"},
      {"an empty report is no report", "", Status::unknown, Part::unchecked,
       "not a complete needrestart report"},
      {"no version line: even a reboot is not taken on trust",
       "NEEDRESTART-KCUR: 6.1\nNEEDRESTART-KSTA: 3\nNEEDRESTART-SVC: cron\n", Status::unknown,
       Part::reboot,
       "not a complete needrestart report; reboot pending: kernel (not named) expected, 6.1 "
       "running; "
       "restarts pending: 1 service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A default RunInfo carries no error and no first-seen times, so the report alone decides and
    // no ages appear in the summary.
    Verdict j = judgeFacts(gather({chunk(c.report)}), RunInfo{});
    EXPECT_EQ(j.status, c.status);
    EXPECT_EQ(j.kernel.state, c.kernel);
    EXPECT_EQ(summaryOf(j, 0), c.summary);
  }
}

// The facts stand for an earlier good run. Alone they would give a reboot, but the run's error
// outranks them; the kernel state and the items still reach the summary, after the error.
TEST(JudgeFacts, AFailedRunIsUnknownAndKeepsTheLastFacts) {
  Facts last = gather({chunk(kHeader + "NEEDRESTART-KSTA: 3\nNEEDRESTART-SVC: cron\n")});
  RunInfo run;
  run.error = "needrestart timed out after 300 s";
  // Half a day past a UTC midnight, hence the 12:00 expected in the summary below.
  run.checkedAt = 1765800000;
  run.lastSuccessAt = 1765790000;
  Verdict j = judgeFacts(last, run);
  EXPECT_EQ(j.status, Status::unknown);
  EXPECT_EQ(summaryOf(j, run.checkedAt),
            "last check failed at 2025-12-15 12:00 UTC: needrestart timed out after 300 s; "
            "the last good verdict follows; "
            "reboot pending: kernel (not named) expected, 6.1.0-18-amd64 running; restarts "
            "pending: 1 service");

  // Without facts from an earlier run there is no verdict to repeat, so the summary stops after
  // the error.
  Verdict first = judgeFacts(
      Facts{}, RunInfo{0, std::nullopt, "needrestart is not installed", 0, std::nullopt, ""});
  EXPECT_EQ(first.status, Status::unknown);
  EXPECT_EQ(summaryOf(first, 0),
            "last check failed at 1970-01-01 00:00 UTC: needrestart is not installed");
}

TEST(JudgeFacts, TheSummarySaysHowLongItemsHaveBeenPending) {
  Facts f = gather(
      {chunk(kHeader + "NEEDRESTART-KSTA: 3\nNEEDRESTART-SVC: cron\nNEEDRESTART-SVC: ssh\n")});
  RunInfo run;
  run.checkedAt = 1765800000;
  // The reboot is 9 days and 7 seconds old and reads as 9 days, since ages round down. The
  // services are 30 seconds and 3 hours old; the summary gives the older, which judgeFacts takes
  // from oldestRestart.
  run.since = Since{run.checkedAt - 9 * 86400 - 7,
                    {{"cron", run.checkedAt - 30}, {"ssh", run.checkedAt - 3 * 3600}},
                    {},
                    {}};
  EXPECT_EQ(summaryOf(judgeFacts(f, run), run.checkedAt),
            "reboot pending for 9 days: kernel (not named) expected, 6.1.0-18-amd64 running; "
            "restarts pending for 3 hours: 2 services");
  // Under a minute, nothing is said: a fresh check reads as before.
  run.since = Since{run.checkedAt - 59, {{"cron", run.checkedAt}, {"ssh", run.checkedAt}}, {}, {}};
  EXPECT_EQ(summaryOf(judgeFacts(f, run), run.checkedAt),
            "reboot pending: kernel (not named) expected, 6.1.0-18-amd64 running; restarts "
            "pending: 2 services");
}

TEST(JudgeFacts, AReadErrorIsUnknown) {
  // The text before the failure is a complete, current report, so the read error alone turns ok
  // into unknown.
  Verdict j = judgeFacts(gather({chunk(kKernelCurrent), failure(EIO)}), RunInfo{});
  EXPECT_EQ(j.status, Status::unknown);
  EXPECT_EQ(summaryOf(j, 0), "report cut short: Input/output error");
}

TEST(JudgeFacts, ASecurityHoldCountsFromItsUpgradeElseFromTheItemsFirstSight) {
  auto file = [](const char* package, std::optional<bool> security,
                 std::optional<std::int64_t> upgradedAt) {
    FileReason f;
    f.path = "/usr/lib/x";
    f.package = package;
    f.security = security;
    f.upgradedAt = upgradedAt;
    return f;
  };
  Verdict v;
  PendingItem plain{ItemKind::service, "a.service", 100, "", {file("zlib1g", false, 50)}, ""};
  PendingItem upgraded{
      ItemKind::service, "b.service", 400, "", {file("libssl3t64", true, 300)}, ""};
  // No upgrade time, so the item's own 200 has to stand in for it.
  PendingItem untimed{
      ItemKind::session, "eve @ session #1", 200, "", {file("libc6", true, std::nullopt)}, ""};
  // A security update with neither time: it must be passed over rather than count as the oldest.
  PendingItem unknown{ItemKind::service,
                      "c.service",
                      std::nullopt,
                      "",
                      {file("libgnutls30", true, std::nullopt)},
                      ""};
  v.items = {plain, upgraded, unknown};
  noteSecurityHold(v);
  EXPECT_EQ(v.securitySince, 300);  // not zlib1g's older upgrade: no security update
  EXPECT_EQ(v.securityPackage, "libssl3t64");
  v.items.push_back(untimed);  // first seen before that upgrade
  noteSecurityHold(v);
  EXPECT_EQ(v.securitySince, 200);
  EXPECT_EQ(v.securityPackage, "libc6");
  v.items = {plain, unknown};  // nothing tells a time
  noteSecurityHold(v);
  // The 200 from the call before must be gone, not left standing.
  EXPECT_EQ(v.securitySince, std::nullopt);
  EXPECT_EQ(v.securityPackage, "");
}

}  // namespace
}  // namespace verdict
