#include "fleet/prometheus.h"

#include <gtest/gtest.h>

#include <string>

namespace fleet {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// A target's records as jq passes them on: a whole set of series, less
// those named in `without`, plus `extra` lines.
std::string records(const std::string& instance, const std::string& status,
                    const std::string& extra = "", const std::string& without = "") {
  std::string out = "now\t" + std::to_string(kNow) + "\n";
  out += "target\t" + instance + "\tup\t\n";
  auto series = [&](const std::string& name, const std::string& value,
                    const std::string& labels = "") {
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
  series("restart_verdict_last_run_timestamp_seconds", std::to_string(kNow - 60));
  series("restart_verdict_last_run_success", "1");
  series("restart_verdict_stale_after_seconds", "129600");
  return out + extra;
}

HostVerdict judged(const std::string& text) {
  std::int64_t now = -1;
  std::vector<Target> targets;
  EXPECT_TRUE(readRecords(text, now, targets));
  EXPECT_EQ(targets.size(), 1u);
  return targets.empty() ? HostVerdict{} : judgeTarget(targets[0], now);
}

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
      {"a series the query leaves out is passed over",
       records("h:9100", "1",
               "series\th:9100\trestart_verdict_pending_since_timestamp_seconds\t1\tkind=service"
               "\tname=cron\n"),
       Class::restarts, "restarts pending: 2 services"},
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
    SCOPED_TRACE(row.name);
    HostVerdict v = judged(row.records);
    EXPECT_EQ(v.cls, row.cls);
    EXPECT_EQ(v.reason, row.reason);
  }
}

TEST(Prometheus, SeriesOfNoTargetAreNotAHost) {
  std::int64_t now = -1;
  std::vector<Target> targets;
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
