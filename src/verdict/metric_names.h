// The names of the metrics, written once: the producer publishes them
// (factsProm) and the fleet reads them back from Prometheus (fleet/prometheus).
// The shipped alert rules name them in PromQL, tested by promtool.
#pragma once

namespace verdict::metric {

constexpr char kPrefix[] = "restart_verdict_";  // every one starts so
constexpr char kStatus[] = "restart_verdict_status";
constexpr char kServices[] = "restart_verdict_services";
constexpr char kContainers[] = "restart_verdict_containers";
constexpr char kSessions[] = "restart_verdict_sessions";
constexpr char kNotUnderstood[] = "restart_verdict_lines_not_understood";
constexpr char kKernelStatus[] = "restart_verdict_kernel_status";
constexpr char kKernelInfo[] = "restart_verdict_kernel_info";  // labels current, expected
constexpr char kMicrocodeStatus[] = "restart_verdict_microcode_status";
constexpr char kMicrocodeInfo[] = "restart_verdict_microcode_info";  // labels current, expected
constexpr char kLastRun[] = "restart_verdict_last_run_timestamp_seconds";
constexpr char kLastRunSuccess[] = "restart_verdict_last_run_success";
constexpr char kLastSuccess[] = "restart_verdict_last_success_timestamp_seconds";
constexpr char kStaleAfter[] = "restart_verdict_stale_after_seconds";
// Only while the last check failed: why, in its label reason.
constexpr char kLastRunError[] = "restart_verdict_last_run_error_info";
// Whether needrestart's interpreter scan ran (0: it ran out of time); label
// reason while it did not.
constexpr char kInterpretersChecked[] = "restart_verdict_interpreters_checked";
// The packages behind pending items: an info series each (labels package,
// installed_version, security), how many items each holds up (label
// package), bounded, with the count of the rest; the items a security
// update holds up.
constexpr char kPendingPackageInfo[] = "restart_verdict_pending_package_info";
constexpr char kPendingPackageItems[] = "restart_verdict_pending_package_items";
constexpr char kPendingPackageUpgraded[] =
    "restart_verdict_pending_package_upgraded_timestamp_seconds";  // label package
constexpr char kPendingPackagesLeftOut[] = "restart_verdict_pending_packages_left_out";
constexpr char kSecurityItems[] = "restart_verdict_security_items";
// Since when a security update has held up an item, the oldest (only while
// one has and the time is known); label package, that update's.
constexpr char kSecuritySince[] = "restart_verdict_security_since_timestamp_seconds";
// Which item each package holds up: an info series per package and item
// (labels package, kind, name, running_version, installed_version,
// security), bounded, with the count of the rest.
constexpr char kPackageItemInfo[] = "restart_verdict_package_item_info";
constexpr char kPackageItemsLeftOut[] = "restart_verdict_package_items_left_out";
// Whether the files and packages behind every pending item could be read;
// label reason while they could not.
constexpr char kWhyComplete[] = "restart_verdict_why_complete";
// One series per pending item, label kind (reboot, service, container,
// session) and, but for the reboot, name.
constexpr char kPendingSince[] = "restart_verdict_pending_since_timestamp_seconds";

}  // namespace verdict::metric
