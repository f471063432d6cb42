// The published forms of a host's verdict: JSON for jq and Ansible, a
// bounded JSON for the Zabbix agent, the Prometheus text format for
// node_exporter's textfile collector, the login banner and the plugin's long
// output. The status file and the attempt record, which programs read back,
// are in state_files.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "verdict/facts.h"

namespace verdict {

// verdict.json, for jq, scripts and Ansible; its summary is worded as of the
// check.
std::string factsJson(const Verdict& verdict);
// restart_verdict.prom, for node_exporter's textfile collector.
std::string factsProm(const Verdict& verdict);
// At most this many packages get series of their own, and this many pairs
// of a package and an item it holds up.
constexpr std::size_t kMaxPackageSeries = 200;
constexpr std::size_t kMaxPackageItemSeries = 1000;

// What a fleet asks a host of its pending items and the packages behind
// them (check_restart_verdict -f), as records of the form the fleet reads
// Prometheus's answer in: "series\t-\tNAME\tVALUE\tLABEL=VALUE...", tab-
// separated and escaped as jq's @tsv escapes, with the metrics' names and
// labels. Its oldest kFleetItems items, the pairs of package and item and
// the packages while they fit in kFleetRecordsMax, and the counts of what
// was left out.
constexpr std::size_t kFleetItems = 20;
constexpr std::size_t kFleetRecordsMax = 10 << 10;
std::string fleetRecords(const Verdict& verdict);

// zabbix.json, for the Zabbix agent, which refuses a file of 64 KiB or more
// and then keeps every item's last value: never larger than kZabbixMax
// whatever the host has pending. The counts are whole; the pending items
// are listed while they fit, the rest counted in pending_left_out.
constexpr std::size_t kZabbixMax = 48 << 10;
std::string zabbixJson(const Verdict& verdict);

// The login banner, in words a user reads (no report keys): the check's
// time and summary (which says why a check failed), then what is to be
// restarted under a heading per kind, at most kBannerLines lines of it, each
// safe for a terminal. A login reads it whole, so its size stays bounded
// whatever the report holds.
constexpr std::size_t kBannerLines = 20;
std::string bannerText(const Verdict& verdict);

// The banner's first lines, a blank one and the check's time with the
// summary as of `now`: how the producer heads the banner, and how a reader
// heads it anew when it shows it.
std::string bannerHeading(const Verdict& verdict, std::int64_t now);

// The monitoring plugin's long output: the verdict's lines (the filter's
// text, `verdictText`), then why, an item a line, at most kLongOutputLines
// lines in all and how many more there are (every one is in the published
// verdict and verdict.json), each safe for a terminal, with '|' (which would
// start performance data) as '!'. A monitoring system keeps what a plugin
// says at every run: its size stays bounded whatever the host has pending.
constexpr std::size_t kLongOutputLines = 100;
std::string detailsText(std::string_view verdictText, const Verdict& verdict);

}  // namespace verdict
