// The producer's settings, from /etc/default/restart-verdict: one table of
// them (kSettings), from which the parser, its refusals and the checks of
// the shipped file follow. A new setting is a row there and its field here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "producer/failure.h"
#include "producer/reboot_marker.h"

namespace producer {

struct Config {
  // Options for needrestart besides "-b -r l"; only those that keep its
  // process scan and its report format are taken.
  std::vector<std::string> needrestartOpts;
  std::int64_t timeout = 300;                    // seconds needrestart may run
  std::int64_t staleAfter = 129600;              // seconds after which readers call a verdict stale
  std::string metricsDir;                        // empty: no metrics
  bool metricsDirSet = false;                    // false: the default, where it exists
  RebootMarker rebootMarker = RebootMarker::no;  // when /run/reboot-required is marked
  std::string stateGroup;  // the group that may read the published state; empty: everyone
  // Services whose restart is not safe on a running host, besides those the
  // plan knows (verdict/plan.h): globs, as fnmatch(3) reads them.
  std::vector<std::string> unsafeRestarts;
};

// The bounds of the numbers, in seconds. TIMEOUT stays under the check's
// own time limit (core: the unit's, less the room for publishing).
constexpr std::int64_t kMaxTimeout = 840;
constexpr std::int64_t kMaxStaleAfter = 366 * 86400;

// One setting of the file: its name, its value as the shipped file shows
// it commented out ("#NAME=VALUE", the default), what it means, and how
// its value is taken; `read` fails with why a value is refused, naming
// `where` ("NAME in FILE").
struct Setting {
  std::string_view name;
  std::string_view shipped;
  std::string_view meaning;
  Failure (*read)(std::string_view value, const std::string& where, Config& config);
};

// Every setting there is.
std::span<const Setting> settings();

// Reads the settings file's text into `config`: lines NAME=VALUE, the value
// bare or quoted whole in ' or ", with "export " before the name allowed;
// blank lines and comments. Every line is read: a refused line leaves its
// setting at what it was and the others are still taken (so that a failure
// is still published where the metrics go). Fails with why each refused
// line is refused, naming the setting or line, joined by "; ". `file` is
// for the message.
Failure parseConfig(std::string_view text, std::string_view file, Config& config);

// Where the metrics go by default, when that directory exists: the node
// exporter's textfile directory as Debian's collectors use it.
constexpr char kDefaultMetricsDir[] = "/var/lib/prometheus/node-exporter";

// The settings file at `file` into `config` (parseConfig); a missing file
// means the defaults. METRICS_DIR unset is kDefaultMetricsDir where it is a
// directory (`defaultMetricsDir`, for the tests).
Failure readSettings(const std::string& file, Config& config,
                     const std::string& defaultMetricsDir = kDefaultMetricsDir);

}  // namespace producer
