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

// A target of the job, and its series by name.
struct Target {
  std::string instance, health, lastError;
  std::map<std::string, Series> series;
};

// Reads jq's records, tab-separated with jq's @tsv escapes:
//   now TIME                                      Prometheus's time of the answer
//   target INSTANCE HEALTH LAST_ERROR             one per target of the job
//   series INSTANCE NAME VALUE [LABEL=VALUE]...   one per series of the answer
// Series of an instance that is no target are passed over. False when
// there is no target.
bool readRecords(std::string_view records, std::int64_t& now, std::vector<Target>& targets);

// A target's class and reason at Prometheus's `now` (below 0: not known).
HostVerdict judgeTarget(const Target& target, std::int64_t now);

}  // namespace fleet
