/*
 * Checks the published texts, mostly by searching for exact fragments in what the writers return.
 * Example facts and a run go through judgeFacts to give a verdict; one test then edits that
 * verdict by hand, and the long output is tested with an empty one. The order of those edits
 * matters: noteSecurityHold has to run after an item's files change, because the writers print the
 * hold it derives. The bounds are tested with input that exceeds them.
 */
#include "verdict/write_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "published_example.h"
#include "verdict/judge_facts.h"
#include "verdict/plan.h"

namespace verdict {
namespace {

using tests::kAt;
using tests::rebootAndRestarts;
using tests::runAt;

// The service name a"b|c carries the escaping: both formats put a backslash before the quote and
// leave the pipe alone.
TEST(WriteFacts, JsonAndMetricsCarryTheSameFactsInTheirOwnEscaping) {
  Facts f = rebootAndRestarts();
  RunInfo run = runAt(kAt);
  Verdict j = judgeFacts(f, run);
  std::string json = factsJson(j);
  // restarts_since equals the earlier of the two restart times, the service's 1799996400 and the
  // session's 1800000000. The last fragment runs to the closing brace, so it also pins "since" as
  // the final key.
  for (const char* field :
       {"  \"status\": 2,\n", "  \"status_text\": \"CRITICAL\",\n", "  \"last_run_ok\": true,\n",
        "  \"error\": null,\n", "  \"reboot_since\": 1799222400,\n",
        "  \"restarts_since\": 1799996400,\n", "  \"services\": [\"a\\\"b|c\"],\n",
        "  \"kernel\": {\"state\": \"reboot\", \"status\": \"3\", \"current\": \"6.1\", "
        "\"expected\": \"6.2\", \"package\": null, \"installed_version\": null, "
        "\"upgraded_at\": null, \"security\": null},\n",
        "  \"microcode\": {\"state\": \"unchecked\", \"status\": null, \"current\": \"\", "
        "\"expected\": \"\"},\n",
        "  \"since\": {\"reboot\": 1799222400, \"services\": {\"a\\\"b|c\": 1799996400}, "
        "\"containers\": {}, \"sessions\": {\"ann @ /dev/pts/1\": 1800000000}}\n}\n"}) {
    EXPECT_NE(json.find(field), std::string::npos) << field << "\nin:\n" << json;
  }
  std::string prom = factsProm(j);
  // The newlines at both ends make each sample match a whole line, so a longer value or an extra
  // label fails.
  for (const char* sample :
       {"\nrestart_verdict_status 2\n", "\nrestart_verdict_services 1\n",
        "\nrestart_verdict_kernel_status 3\n",
        "\nrestart_verdict_kernel_info{current=\"6.1\",expected=\"6.2\"} 1\n",
        "\nrestart_verdict_last_run_success 1\n",
        "\nrestart_verdict_pending_since_timestamp_seconds{kind=\"reboot\"} 1799222400\n",
        "\nrestart_verdict_pending_since_timestamp_seconds{kind=\"service\",name=\"a\\\"b|c\"} "
        "1799996400\n"}) {
    EXPECT_NE(prom.find(sample), std::string::npos) << sample << "\nin:\n" << prom;
  }
  // No microcode series without microcode lines: a series that is not there
  // is not a status of 0.
  EXPECT_EQ(prom.find("microcode"), std::string::npos);
}

// A security update holding up a service: since when, its package, the
// pair of package and item, and what to do, in every form that carries them.
TEST(WriteFacts, ASecurityHoldAndThePlanAreInEveryForm) {
  Verdict v = judgeFacts(rebootAndRestarts(), runAt(kAt));
  // The installed version comes before the running one, as the metric's labels below show.
  FileReason lib{"/usr/lib/x86_64-linux-gnu/libssl.so.3",
                 "libssl3t64",
                 "3.0.15-1",
                 "3.0.14-1",
                 1799900000,
                 true};
  // This file has no package, time or security flag, so only lib can supply the hold.
  FileReason own{"/home/ann/lib.so", std::nullopt, "", "", std::nullopt, std::nullopt};
  v.items[0].files = {lib, own};
  v.counts.security = 1;
  // Takes the time and package from the files just set, so it has to come after them and before
  // any writer.
  noteSecurityHold(v);
  v.plan = planOf(v, {});

  EXPECT_EQ(v.securitySince, 1799900000);
  std::string json = factsJson(v);
  // The command is quoted twice: single quotes keep the shell from reading the pipe, then JSON
  // escapes the double quote. The fragment reaches into the second step, which fixes the restart
  // before the end of sessions.
  for (const char* field :
       {"  \"security_items\": 1,\n", "  \"security_since\": 1799900000,\n",
        "  \"security_package\": \"libssl3t64\",\n",
        "  \"plan\": [{\"step\": \"restart\", \"items\": [\"a\\\"b|c\"], \"commands\": "
        "[\"systemctl restart 'a\\\"b|c'\"], \"notes\": []}, {\"step\": \"end_sessions\", "}) {
    EXPECT_NE(json.find(field), std::string::npos) << field << "\nin:\n" << json;
  }
  std::string zabbix = zabbixJson(v);
  EXPECT_NE(zabbix.find("  \"security_since\": 1799900000,\n"), std::string::npos) << zabbix;
  EXPECT_NE(zabbix.find("  \"security_package\": \"libssl3t64\",\n"), std::string::npos);
  std::string prom = factsProm(v);
  for (const char* sample :
       {"\nrestart_verdict_security_since_timestamp_seconds{package=\"libssl3t64\"} 1799900000\n",
        "\nrestart_verdict_package_item_info{package=\"libssl3t64\",kind=\"service\","
        "name=\"a\\\"b|c\",running_version=\"3.0.14-1\",installed_version=\"3.0.15-1\","
        "security=\"true\"} 1\n",
        "\nrestart_verdict_package_items_left_out 0\n"}) {
    EXPECT_NE(prom.find(sample), std::string::npos) << sample << "\nin:\n" << prom;
  }

  // Each package's upgrade, and whether every item's why could be read.
  v.packages = {{"libssl3t64", "3.0.15-1", "3.0.14-1", 1799900000, true, 1}};
  // A non-empty whyError turns the series to 0 with the text as its reason label; once cleared,
  // the series is 1 without labels.
  v.whyError = "a process ended before its maps were read";
  prom = factsProm(v);
  for (const char* sample :
       {"\nrestart_verdict_pending_package_upgraded_timestamp_seconds{package=\"libssl3t64\"} "
        "1799900000\n",
        "\nrestart_verdict_why_complete{reason=\"a process ended before its maps were read\"} "
        "0\n"}) {
    EXPECT_NE(prom.find(sample), std::string::npos) << sample << "\nin:\n" << prom;
  }
  v.whyError.clear();
  EXPECT_NE(factsProm(v).find("\nrestart_verdict_why_complete 1\n"), std::string::npos);

  // No security update behind anything: no time, and no series for one.
  v.items[0].files = {own};
  // Must be called again after the files change: the time and package found earlier have to be
  // withdrawn.
  noteSecurityHold(v);
  EXPECT_NE(factsJson(v).find("  \"security_since\": null,\n  \"security_package\": null,\n"),
            std::string::npos);
  // The brace limits the search to samples, so a header line that merely names the metric would
  // not fail the test.
  EXPECT_EQ(factsProm(v).find("restart_verdict_security_since_timestamp_seconds{"),
            std::string::npos);
}

TEST(WriteFacts, TheZabbixFileStaysUnderTheAgentsLimitWithWholeCounts) {
  Facts f = rebootAndRestarts();
  RunInfo run = runAt(kAt);
  std::string small = zabbixJson(judgeFacts(f, run));
  // Here "services" is a count, where verdict.json lists the names.
  for (const char* field :
       {"  \"status\": 2,\n", "  \"reboot_since\": 1799222400,\n",
        "  \"restarts_since\": 1799996400,\n", "  \"services\": 1,\n",
        "    {\"kind\": \"service\", \"name\": \"a\\\"b|c\", \"since\": 1799996400}",
        "  \"pending_left_out\": 0\n"}) {
    EXPECT_NE(small.find(field), std::string::npos) << field << small;
  }
  // Names that escape the most: a control byte becomes six bytes of JSON.
  for (int i = 0; i < 3000; ++i) f.services.push_back(std::string(300, '\x01') + std::to_string(i));
  // Each added name takes over 1800 bytes once escaped, so 3000 of them come to more than 5 MB
  // against a limit of 48 KiB.
  std::string big = zabbixJson(judgeFacts(f, run));
  EXPECT_LE(big.size(), kZabbixMax);
  EXPECT_NE(big.find("  \"services\": 3001,\n"), std::string::npos);
  std::size_t listed = 0;
  for (std::size_t at = 0; (at = big.find("{\"kind\": ", at)) != std::string::npos; ++at) ++listed;
  // 20 is the length of the searched key with its quotes, colon and space; stoul stops at the
  // first character after the digits.
  std::size_t leftOut = std::stoul(big.substr(big.find("\"pending_left_out\": ") + 20));
  // Without this, a file that listed nothing and counted everything as left out would still pass
  // the sum below.
  EXPECT_GT(listed, 10u);
  EXPECT_EQ(listed + leftOut, 3002u);  // every service and the session, listed or counted
}

TEST(WriteFacts, TheBannerIsInWordsAndBounded) {
  Facts f = rebootAndRestarts();
  f.services.clear();
  for (int i = 0; i < 25; ++i) f.services.push_back("s" + std::to_string(i) + "\x1b[2J");
  RunInfo run = runAt(kAt);
  std::string banner = bannerText(judgeFacts(f, run));
  EXPECT_EQ(banner.rfind("\nRestart verdict (checked 2027-01-15 08:00 UTC): reboot pending", 0),
            0u);
  // No report key or the filter's notices: the summary says the reboot in words.
  EXPECT_EQ(banner.find("NEEDRESTART"), std::string::npos) << banner;
  EXPECT_EQ(banner.find("mismatch"), std::string::npos) << banner;
  // Two newlines come from the heading, 20 from the bounded lines and one from the trailer. The 20
  // are the services' heading and s0 to s18; s19 to s24 and the session's heading and line make
  // the 8 left out.
  EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 2 + 20 + 1);
  EXPECT_NE(banner.find("\nServices to restart:\ns0?[2J\n"), std::string::npos) << banner;
  EXPECT_NE(banner.find("\ns18?[2J\n... and 8 more lines\n"), std::string::npos) << banner;

  // A failed check is said once, in the summary.
  RunInfo failed = runAt(kAt, "needrestart failed with status 1");
  std::string said = bannerText(judgeFacts(f, failed));
  std::size_t first = said.find("needrestart failed");
  ASSERT_NE(first, std::string::npos) << said;
  EXPECT_EQ(said.find("needrestart failed", first + 1), std::string::npos) << said;
  EXPECT_EQ(detailsText("a|b\x1b\n", Verdict{}), "a!b?\n");
}

// The input has 20001 lines. The first 100 are the heading and user0 to user98, which leaves 19901
// for the trailer, itself the one line beyond kLongOutputLines.
TEST(WriteFacts, TheLongOutputIsBounded) {
  std::string verdict = "User binaries:\n";
  for (int i = 0; i < 20000; ++i) verdict += "user" + std::to_string(i) + " @ session #1\n";
  std::string details = detailsText(verdict, Verdict{});
  EXPECT_EQ(std::count(details.begin(), details.end(), '\n'), kLongOutputLines + 1);
  EXPECT_NE(details.find("\nuser98 @ session #1\n... and 19901 more lines\n"), std::string::npos);
}

}  // namespace
}  // namespace verdict
