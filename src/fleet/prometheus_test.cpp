/*
 * Checks how the fleet reads and judges a host's series, on text made up in the tests. Helpers
 * build tab-separated records, readRecords turns them into targets, and judgeTarget, judgePackage
 * or packagesSummary turns those into a class or words to compare with the expected ones. One test
 * instead takes its records from verdict::fleetRecords through answerSeries, which holds the
 * writer and the reader to one format. Ages are counted from a `now` that the records carry or the
 * test passes in, so the expected words don't depend on the clock.
 */
#include "fleet/prometheus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "verdict/facts.h"
#include "verdict/write_facts.h"

namespace fleet {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// A target's records as jq passes them on: a whole set of series, less
// those named in `without`, plus `extra` lines.
std::string records(const std::string& instance, const std::string& status,
                    const std::string& extra = "", const std::string& without = "") {
  // Each set brings its own `now` line, with the same kNow, and its own target, so sets for
  // several instances can be joined into one input.
  std::string out = "now\t" + std::to_string(kNow) + "\n";
  out += "target\t" + instance + "\tup\t\n";
  // `labels` is put straight after the value, so it has to begin with its own tab.
  auto series = [&](const std::string& name, const std::string& value,
                    const std::string& labels = "") {
    // Only the standard series pass through here; `extra` is added unfiltered after them. A row
    // can therefore repeat a name in `extra`, and its expected reason then rests on the later
    // value, as with the services count of -3.
    if (name == without) return;
    out += "series\t" + instance + "\t" + name + "\t" + value + labels + "\n";
  };
  series("restart_verdict_status", status);
  series("restart_verdict_services", "2");
  series("restart_verdict_containers", "0");
  series("restart_verdict_sessions", "0");
  series("restart_verdict_lines_not_understood", "0");
  series("restart_verdict_kernel_status", "1");
  series("restart_verdict_kernel_info", "1", "\tcurrent=6.1\texpected=6.1");
  // A minute old against a limit of 129600 seconds (36 hours), so the standard set describes a
  // recent check.
  series("restart_verdict_last_run_timestamp_seconds", std::to_string(kNow - 60));
  series("restart_verdict_last_run_success", "1");
  series("restart_verdict_stale_after_seconds", "129600");
  return out + extra;
}

HostVerdict judged(const std::string& text) {
  // Starts at the value that means "not known", so an age can come out right only if readRecords
  // has set it.
  std::int64_t now = -1;
  std::vector<Target> targets;
  EXPECT_TRUE(readRecords(text, now, targets));
  EXPECT_EQ(targets.size(), 1u);
  // EXPECT_EQ doesn't end the function, so an empty list is still possible here and must not be
  // indexed.
  return targets.empty() ? HostVerdict{} : judgeTarget(targets[0], now);
}

// Two rows depend on arithmetic. 1.79999634e+09 is 1799996340, 3660 seconds before kNow, hence "1
// hour"; it also shows that a time may arrive in exponent form. The cron item's 1799992800 is 7200
// seconds before kNow, hence "2 h", and as the services count is 2 with one item named, "and 1
// more" follows.
TEST(Prometheus, EachTargetIsJudgedByItsSeriesAsThePluginJudgesAHost) {
  struct Row {
    const char* name;
    std::string records;
    Class cls;
    std::string reason;
  } rows[] = {
      {"restarts", records("h:9100", "1"), Class::restarts, "restarts pending: 2 services"},
      {"the oldest restart's age",
       records(
           "h:9100", "1",
           "series\th:9100\trestart_verdict_oldest_restart_timestamp_seconds\t1.79999634e+09\n"),
       Class::restarts, "restarts pending for 1 hour: 2 services"},
      {"the oldest items named, with their ages",
       records("h:9100", "1",
               "series\th:9100\trestart_verdict_pending_since_timestamp_seconds\t1799992800"
               "\tkind=service\tname=cron\n"),
       Class::restarts, "restarts pending: 2 services; cron 2 h and 1 more"},
      {"a series is missing", records("h:9100", "1", "", "restart_verdict_sessions"),
       Class::unknown, "incomplete metrics: no restart_verdict_sessions"},
      {"a count below zero",
       records("h:9100", "1", "series\th:9100\trestart_verdict_services\t-3\n"), Class::unknown,
       "incomplete metrics: no restart_verdict_services"},
      {"no status", records("h:9100", "1", "", "restart_verdict_status"), Class::unknown,
       "no verdict published: its node exporter serves no restart_verdict metrics"},
      {"a status past 3", records("h:9100", "7"), Class::unknown, "metrics not understood"},
      {"refused", "now\t1\ntarget\th:9100\tdown\tdial tcp: connect: connection refused\n",
       Class::unreachable, "connection refused: dial tcp: connect: connection refused"},
      {"not yet scraped", "now\t1\ntarget\th:9100\tunknown\t\n", Class::unknown, "not scraped yet"},
  };
  for (const Row& row : rows) {
    // Names the row in a failure message; the EXPECT checks below let the remaining rows run on
    // after one fails.
    SCOPED_TRACE(row.name);
    HostVerdict v = judged(row.records);
    EXPECT_EQ(v.cls, row.cls);
    EXPECT_EQ(v.reason, row.reason);
  }
}

// What a host publishes of the packages behind its items: libssl3t64's
// security update four days ago holds up two services, zlib1g's one.
std::string packageSeries(const std::string& instance) {
  // `instance` must be that of a target in the same input, since readRecords passes over series of
  // other instances.
  std::string out;
  auto series = [&](const std::string& name, const std::string& value, const std::string& labels) {
    out += "series\t" + instance + "\trestart_verdict_" + name + "\t" + value + labels + "\n";
  };
  // Both services get the same start, two hours before kNow, and each is paired with libssl3t64;
  // cron.service is paired with zlib1g as well below, so one item can be held up by two packages.
  for (const char* name : {"cron.service", "ssh.service"}) {
    series("pending_since_timestamp_seconds", std::to_string(kNow - 7200),
           std::string("\tkind=service\tname=") + name);
    series("package_item_info", "1",
           std::string("\tpackage=libssl3t64:amd64\tkind=service\tname=") + name +
               "\trunning_version=3.0.14-1\tinstalled_version=3.0.15-1\tsecurity=true");
  }
  series("package_item_info", "1",
         "\tpackage=zlib1g\tkind=service\tname=cron.service\trunning_version=1:1.3-1"
         "\tinstalled_version=1:1.3-2\tsecurity=false");
  // zlib1g's line comes before libssl3t64's here, yet the expected texts name the security update
  // first, so that order can't come from the order of these lines.
  series("pending_package_info", "1",
         "\tpackage=zlib1g\tinstalled_version=1:1.3-2\tsecurity=false");
  series("pending_package_info", "1",
         "\tpackage=libssl3t64:amd64\tinstalled_version=3.0.15-1\tsecurity=true");
  series("pending_package_upgraded_timestamp_seconds", std::to_string(kNow - 4 * 86400),
         "\tpackage=libssl3t64:amd64");
  series("pending_package_upgraded_timestamp_seconds", std::to_string(kNow - 86400),
         "\tpackage=zlib1g");
  // These two say that the list of pairs is whole. Only then does a package that isn't listed
  // count as clear, as "bash" does; with 7 left out, or why_complete at 0, the rows below expect
  // unknown.
  series("package_items_left_out", "0", "");
  series("why_complete", "1", "");
  return out;
}

// The services count is 2 and both items are named, so no "and N more" follows them. Of the
// packages, just the security update is expected with its age.
TEST(Prometheus, AHostsRowNamesItsItemsAndThePackagesBehindThem) {
  HostVerdict v = judged(records("h:9100", "1", packageSeries("h:9100")));
  EXPECT_EQ(v.cls, Class::restarts);
  EXPECT_EQ(v.reason,
            "restarts pending: 2 services (libssl3t64:amd64: security update 4 days ago; zlib1g); "
            "cron.service 2 h, ssh.service 2 h");
}

TEST(Prometheus, WhichHostsStillRunAPackagesOldVersion) {
  std::string complete = records("h:9100", "1", packageSeries("h:9100"));
  // No pairs at all, but both completeness series are present; without them the same status 0
  // gives unknown, as the row for an older producer shows.
  std::string withoutItems = records("h:9100", "0",
                                     "series\th:9100\trestart_verdict_package_items_left_out\t0\n"
                                     "series\th:9100\trestart_verdict_why_complete\t1\n");
  struct Row {
    const char* name;
    std::string records;
    std::string package;
    Class cls;
    std::string reason;
  } rows[] = {
      {"in use, named without its architecture", complete, "libssl3t64", Class::restarts,
       "libssl3t64, security update, upgraded 4 d ago; 3.0.14-1 running, 3.0.15-1 installed: "
       "cron.service, ssh.service"},
      {"another package", complete, "zlib1g", Class::restarts,
       "zlib1g, upgraded 1 d ago; 1:1.3-1 running, 1:1.3-2 installed: cron.service"},
      {"a package no item runs", complete, "bash", Class::clear,
       "bash: no pending item runs an older version"},
      {"nothing pending", withoutItems, "libssl3t64", Class::clear,
       "libssl3t64: no pending item runs an older version"},
      {"an older producer", records("h:9100", "0"), "libssl3t64", Class::unknown,
       "it names no package's items (restart-verdict 1.3.0 or later does)"},
      {"pairs left out",
       records("h:9100", "1", "series\th:9100\trestart_verdict_package_items_left_out\t7\n"),
       "libssl3t64", Class::unknown,
       "more items are held up by packages than it names (7 left out)"},
      {"the reasons not all read",
       records("h:9100", "1",
               "series\th:9100\trestart_verdict_package_items_left_out\t0\n"
               "series\th:9100\trestart_verdict_why_complete\t0\treason=a process ended\n"),
       "libssl3t64", Class::unknown,
       "not everything behind its pending items could be read: a process ended"},
      {"a failed check",
       records("h:9100", "3",
               packageSeries("h:9100") + "series\th:9100\trestart_verdict_last_run_success\t0\n"),
       "libssl3t64", Class::unknown, "last check failed at "},
      {"refused", "now\t1\ntarget\th:9100\tdown\tconnection refused\n", "libssl3t64",
       Class::unreachable, "connection refused: connection refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::int64_t now = -1;
    std::vector<Target> targets;
    ASSERT_TRUE(readRecords(row.records, now, targets));
    // Indexing is valid because readRecords returns false when there is no target, and ASSERT_TRUE
    // has then already ended the test.
    HostVerdict v = judgePackage(targets[0], now, row.package);
    EXPECT_EQ(v.cls, row.cls);
    // Compares only the beginning, because "last check failed at " is followed by a time that the
    // row doesn't spell out; the whole reason is printed on failure.
    EXPECT_EQ(v.reason.substr(0, row.reason.size()), row.reason) << v.reason;
  }
}

TEST(Prometheus, ThePackagesAcrossTheFleetSecurityFirst) {
  // Hosts a and b publish the same packages and c none. libssl3t64 holds up two items on each,
  // giving 2 hosts and 4 items; zlib1g holds up one on each, giving 2 hosts and 2 items.
  std::int64_t now = -1;
  std::vector<Target> targets;
  ASSERT_TRUE(readRecords(records("a:9100", "1", packageSeries("a:9100")) +
                              records("b:9100", "1", packageSeries("b:9100")) +
                              records("c:9100", "0"),
                          now, targets));
  EXPECT_EQ(packagesSummary(targets, now),
            "package libssl3t64:amd64 (security): 2 hosts, 4 items, oldest 4 d\n"
            "package zlib1g: 2 hosts, 2 items, oldest 1 d\n");
  // Bounded, whatever the hosts publish.
  std::string many;
  for (int i = 0; i < 30; ++i) {
    many += "series\ta:9100\trestart_verdict_package_item_info\t1\tpackage=p" + std::to_string(i) +
            "\tkind=service\tname=s\n";
  }
  // `targets` still holds the three hosts from above, and the call has to replace them: if they
  // stayed, libssl3t64 and zlib1g would make 32 packages and the last line would count 12 more,
  // not 10.
  ASSERT_TRUE(readRecords(records("a:9100", "1", many), now, targets));
  std::string summary = packagesSummary(targets, now);
  // Thirty packages give kPackagesSummarized (20) lines and one more for the other 10.
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 21);
  EXPECT_NE(summary.find("package ... and 10 more packages\n"), std::string::npos);
  EXPECT_EQ(packagesSummary({}, now), "");
}

// What the producer writes for check_restart_verdict -f is what the fleet
// reads of a host's answer: the records round-trip, hostile names whole,
// and are bounded however much is pending.
TEST(Prometheus, AHostsOwnRecordsAreReadAsItsSeries) {
  verdict::Verdict v;
  v.status = verdict::Status::restarts;
  v.counts.services = 2;
  verdict::PendingItem item;
  // A raw tab or newline would split a tab-separated record. In the expected reason both have
  // become "?", while the backslash comes through unchanged.
  item.name = "evil\tname\\with\nbytes.service";
  item.since = kNow - 3600;
  item.files.push_back(
      {"/usr/lib/libssl.so.3", "libssl3t64", "3.0.15-1", "3.0.14-1", kNow - 4 * 86400, true});
  v.items = {item};
  item.name = "cron.service";
  v.items.push_back(item);
  v.packages = {{"libssl3t64", "3.0.15-1", "3.0.14-1", kNow - 4 * 86400, true, 2}};
  std::string answer = "RESTART_VERDICT WARNING - restarts pending: 2 services | services=2\n" +
                       verdict::fleetRecords(v);
  // The ssh warning and the plugin's status line stand before the records, and neither may disturb
  // the reading of the series lines.
  Target t = answerSeries("Warning: Permanently added 'h' (ED25519)\r\n" + answer);
  HostVerdict in = packageVerdict({Class::restarts, "restarts pending"}, t, kNow, "libssl3t64");
  EXPECT_EQ(in.cls, Class::restarts);
  EXPECT_EQ(in.reason,
            "libssl3t64, security update, upgraded 4 d ago; 3.0.14-1 running, 3.0.15-1 installed: "
            "evil?name\\with?bytes.service, cron.service");
  // Clear is right here because two items fit within the bound, so nothing was left out.
  EXPECT_EQ(packageVerdict({Class::restarts, ""}, t, kNow, "zlib1g").cls, Class::clear);
  // A host that cannot tell stays unknown, whatever it says of the package.
  EXPECT_EQ(packageVerdict({Class::unknown, "stale"}, t, kNow, "libssl3t64").reason, "stale");

  // Thousands of pairs: the records stay within their bound, and say how
  // many they left out, so that a package not named is not taken for clear.
  v.items.clear();
  // `item` still carries its libssl3t64 file, so each of the 3000 copies adds a pair as well as a
  // pending item.
  for (int i = 0; i < 3000; ++i) {
    item.name = "service-with-a-long-name-" + std::to_string(i) + ".service";
    v.items.push_back(item);
  }
  std::string records = verdict::fleetRecords(v);
  EXPECT_LE(records.size(), verdict::kFleetRecordsMax);
  Target many = answerSeries(records);
  // The same question was answered with clear above; now that pairs are missing, zlib1g might be
  // among them.
  EXPECT_EQ(packageVerdict({Class::restarts, ""}, many, kNow, "zlib1g").cls, Class::unknown);
  EXPECT_EQ(many.many["restart_verdict_pending_since_timestamp_seconds"].size(),
            verdict::kFleetItems);
}

TEST(Prometheus, OnlyAPackageNameIsAsked) {
  for (const char* name : {"libssl3t64", "libc6:amd64", "g++-12", "libstdc++6", "python3.11"}) {
    EXPECT_TRUE(packageName(name)) << name;
  }
  // Among the refused: a single character, a leading "-" that a command could take for an option,
  // upper case, a space or ";", an empty architecture and one in capitals.
  for (const char* name : {"", "a", "-rf", "Lib", "a b", "x;y", "libc6:", "libc6:AMD", "../x"}) {
    EXPECT_FALSE(packageName(name)) << name;
  }
}

TEST(Prometheus, SeriesOfNoTargetAreNotAHost) {
  std::int64_t now = -1;
  std::vector<Target> targets;
  // The result is false for want of a target, but `now` is still filled in from the record.
  EXPECT_FALSE(
      readRecords("now\t5\nseries\tother:9100\trestart_verdict_status\t0\n", now, targets));
  EXPECT_EQ(now, 5);
  EXPECT_TRUE(readRecords(records("b:9100", "0") + records("a:9100", "0"), now, targets));
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].instance, "a:9100");  // in the order of their names
  EXPECT_EQ(judgeTarget(targets[0], now).cls, Class::clear);
}

}  // namespace
}  // namespace fleet
