// The fleet's verdict from Prometheus, which scrapes each host's node
// exporter: one query for every series the producer publishes (named once,
// in verdict/metric_names.h), jq to pass Prometheus's answer on as records
// with no name of its own, and each target judged here as the plugin judges
// a host, by readVerdict.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fleet/answer.h"

namespace fleet {

// The PromQL query restart-verdict-fleet -p asks: the producer's series of
// each host, but of the pending items only the reboot's and the oldest
// restart's time (a host may name thousands).
std::string prometheusQuery();

// The name of the series the query makes of the oldest restart's time.
constexpr char kOldestRestart[] = "restart_verdict_oldest_restart_timestamp_seconds";

// One series of a target, as Prometheus gave it: its value (as text) and
// labels but job and instance.
struct Series {
  std::string value;
  std::map<std::string, std::string> labels;
};

// A target of the job, and its series by name; of the names a host has
// many series of (its pending items, packages, and which items each holds
// up), every series, to a bound, in `many`.
struct Target {
  std::string instance, health, lastError;
  std::map<std::string, Series> series;
  std::map<std::string, std::vector<Series>> many;
};

// The pending items of a host the query names, its oldest; the series of
// one name kept of a target, at most (the producer publishes fewer).
constexpr std::size_t kItemsAsked = 20;
constexpr std::size_t kManyKept = 2000;

// Reads jq's records, tab-separated with jq's @tsv escapes:
//   now TIME                                      Prometheus's time of the answer
//   target INSTANCE HEALTH LAST_ERROR             one per target of the job
//   series INSTANCE NAME VALUE [LABEL=VALUE]...   one per series of the answer
// Series of an instance that is no target are passed over. False when
// there is no target.
bool readRecords(std::string_view records, std::int64_t& now, std::vector<Target>& targets);

// A target's class and reason at Prometheus's `now` (below 0: not known):
// its verdict's summary, then its oldest pending items with their ages.
HostVerdict judgeTarget(const Target& target, std::int64_t now);

// Whether a host still runs the old version of `package` (named with or
// without its ":ARCH"), from its series and `base`, its verdict: restarts,
// with the versions, since when and the items it holds up; clear when its
// series show that nothing does; unknown or unreachable, with why, when
// they cannot show it (as `base` when it is so).
HostVerdict packageVerdict(const HostVerdict& base, const Target& host, std::int64_t now,
                           std::string_view package);
// The same of a Prometheus target, judged by its metrics.
HostVerdict judgePackage(const Target& target, std::int64_t now, std::string_view package);

// A host's oldest pending items by name with their ages, as its series
// name them, and how many more its counts say there are: "cron.service 4 d,
// ssh.service 4 d and 3 more"; empty when none is named.
std::string itemsNamed(const Target& host, std::int64_t now);

// A host's series from its own answer (check_restart_verdict -f): the lines
// "series\t-\t..." of `answer`, read as readRecords reads them.
Target answerSeries(std::string_view answer);

// The packages behind pending items across `targets`, security updates
// first, then by hosts: a line each, at most kPackagesSummarized and a line
// counting the rest; empty when none is pending:
//   "package libssl3t64 (security): 12 hosts, 40 items, oldest 4 d\n"
constexpr std::size_t kPackagesSummarized = 20;
std::string packagesSummary(const std::vector<Target>& targets, std::int64_t now);

// Whether `name` is a package name a fleet may ask for (Debian's policy:
// lower-case letters, digits, "+-.", beginning with a letter or digit; an
// ":ARCH" after it).
bool packageName(std::string_view name);

}  // namespace fleet
