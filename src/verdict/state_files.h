// The files of the published state that programs read back, each with its
// writer and its reader side by side and its field names written once: the
// status file (in the state, for the readers: the plugin, the banner, the
// fleet over ssh) and the attempt record (under /run, how the last check
// went, kept where a full or read-only state cannot stop it). Both are
// NAME=VALUE lines, values quoted as sh reads them (as os-release is), so
// that `.` reads them safely. restart-verdict(5) describes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "verdict/facts.h"

namespace verdict {

// The status file's fields.
namespace status_field {
constexpr char kStatus[] = "status";                  // 0 OK, 1 restarts, 2 reboot, 3 unknown
constexpr char kStatusText[] = "status_text";         // OK, WARNING, CRITICAL, UNKNOWN
constexpr char kCheckedAt[] = "checked_at";           // seconds since the epoch
constexpr char kLastSuccessAt[] = "last_success_at";  // empty before the first good check
constexpr char kLastRunOk[] = "last_run_ok";          // 1, or 0 when this check failed
constexpr char kStaleAfter[] = "stale_after";         // seconds; 0 never
constexpr char kError[] = "error";                    // why this check failed
constexpr char kSummary[] = "summary";                // the status line's words, as of the check
constexpr char kPerfdata[] = "perfdata";              // the plugin's performance data
constexpr char kRebootSince[] = "reboot_since";       // when the reboot was first seen pending
constexpr char kRestartsSince[] = "restarts_since";   // ... and the oldest restart
// The verdict's parts, from which a reader words it anew when it reads.
constexpr char kKernelState[] = "kernel_state";    // unchecked, current, reboot, unknown
constexpr char kKernelStatus[] = "kernel_status";  // needrestart's value, as shown
constexpr char kKernelCurrent[] = "kernel_current";
constexpr char kKernelExpected[] = "kernel_expected";
constexpr char kMicrocodeState[] = "microcode_state";
constexpr char kMicrocodeStatus[] = "microcode_status";
constexpr char kMicrocodeCurrent[] = "microcode_current";
constexpr char kMicrocodeExpected[] = "microcode_expected";
constexpr char kServices[] = "services";  // how many are pending
constexpr char kContainers[] = "containers";
constexpr char kSessions[] = "sessions";
constexpr char kNotUnderstood[] = "lines_not_understood";
constexpr char kReadError[] = "read_error";  // errno of a read that cut the report; 0 none
constexpr char kComplete[] = "complete";     // 1: the report had needrestart's version line
constexpr char kInterpretersUnchecked[] = "interpreters_unchecked";  // why; empty: checked
constexpr char kSecurityItems[] = "security_items";  // items a security update holds up
constexpr char kUsersOwn[] = "users_own_items";      // sessions their users' own files hold up
// The first packages behind the items, "NAME SECURITY UPGRADED_AT" each
// (1, 0 or - for not known; seconds or -), and how many more there are.
constexpr char kPackages[] = "packages";
constexpr char kPackagesMore[] = "packages_more";
// Since when a security update has held up an item (the oldest), and its
// package; empty when none has, or no time is known.
constexpr char kSecuritySince[] = "security_since";
constexpr char kSecurityPackage[] = "security_package";
}  // namespace status_field

// What a check published for its readers, as the status file says it.
struct Published {
  Verdict verdict;        // without its items, which the status file does not name
  std::string summary;    // the producer's words, as of the check
  std::string perfdata;   // the plugin's performance data
  bool lastRunOk = true;  // false: the check that published this failed
  // The file holds the verdict's parts, and a reader words it anew as it
  // reads (the file of an older version has only its words).
  bool worded = false;
};

// Reads the status file; false when it is damaged: a number missing or not
// one. Unknown fields are passed over, so a newer producer's file still reads.
bool parseStatus(std::string_view text, Published& published);

// The status file of a check.
std::string statusFileText(const Verdict& verdict);

// The why of a check (each item's files and packages, the packages, the
// kernel's package, why it could not be read), kept in the run for a later
// check that fails and publishes this one's report again: a line of
// tab-separated fields each, bytes escaped (\t \n \r \\). Items by their
// place in the report.
std::string whyText(const Verdict& verdict);
// Reads it back into a verdict of the same report; what cannot be read is
// left out.
void readWhy(std::string_view text, Verdict& verdict);

// The last attempt to check, which the producer notes outside the state
// (under /run) so that a check that could not publish is still seen.
struct Attempt {
  std::int64_t at = 0;
  bool ok = true;
  std::string error;                 // why it failed
  std::string stateDir;              // the state it was for
  std::optional<bool> rebootMarker;  // whether a reboot is to be marked; none: as it is
  // A check that has begun and not yet ended: when it began, and by when it
  // ends, whatever it waits for (then it has not finished: it was killed).
  // The fields above are the last check's that did end.
  std::optional<std::int64_t> runningSince, runningUntil;
  std::uint64_t requestsSeen = 0;  // the requests for a check (core/check_requests) it answered
  // Which check it was, for the one that ran it (the plugin's refresh,
  // directly or through sudo): the check's process and its parent.
  std::int64_t pid = 0, parent = 0;
};
// The attempt record's fields.
namespace attempt_field {
constexpr char kAt[] = "at";
constexpr char kOk[] = "ok";
constexpr char kError[] = "error";
constexpr char kState[] = "state";
constexpr char kRebootMarker[] = "reboot_marker";  // 1, 0, or empty: leave it as it is
constexpr char kRunningSince[] = "running_since";  // empty when no check runs
constexpr char kRunningUntil[] = "running_until";
constexpr char kRequestsSeen[] = "requests_seen";
constexpr char kPid[] = "pid";
constexpr char kParent[] = "parent";
}  // namespace attempt_field

std::string attemptText(const Attempt& attempt);
bool parseAttempt(std::string_view text, Attempt& attempt);

}  // namespace verdict
