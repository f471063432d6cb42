// What the monitoring side knows of a host: the facts of its last good
// report, and how the last attempt to get one went.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filter/findings.h"

namespace verdict {

// A report's facts, as the key table records them (filter/findings.h): the
// texts, the status values and the lists, each where the table puts it; and
// whether the report was whole.
struct Facts : filter::ReportTexts, filter::ReportStatuses, filter::ReportNames {
  bool verSeen = false;             // NEEDRESTART-VER: every report from needrestart -b has it
  std::uint64_t notUnderstood = 0;  // unparsable lines, unknown keys, over-long lines
  int readError = 0;                // errno of a read error that cut the report short
};

// How many items of each kind are pending.
struct PendingCounts {
  std::size_t services = 0, containers = 0, sessions = 0;
  // Of the sessions, those that only their users' own files hold up: files
  // a user owns, or that no package owns, in a session of that user's.
  std::size_t usersOwn = 0;
  std::size_t security = 0;  // items that at least one security update holds up
};

// Since when each pending item has been pending, in seconds since the
// epoch: the reboot, and each service, container and session by name.
struct Since {
  std::optional<std::int64_t> reboot;
  std::map<std::string, std::int64_t> services, containers, sessions;
};

// How the last run went, as the producer tells it.
struct RunInfo {
  std::int64_t checkedAt = 0;                 // seconds since the epoch
  std::optional<std::int64_t> lastSuccessAt;  // none before the first good run
  std::string error;                          // why the last run failed; empty if it did not
  std::int64_t staleAfter = 0;                // seconds; readers judge staleness with it
  std::optional<Since> since;                 // only the producer keeps the history
  // Why needrestart's interpreter scan was left out (it ran out of time, as a
  // user's process can make it); empty when it ran.
  std::string interpretersUnchecked;
};

// The monitoring-plugins convention, so one status serves every consumer.
enum class Status { ok = 0, restarts = 1, reboot = 2, unknown = 3 };

// How needrestart judged the kernel or the microcode.
enum class Part { unchecked, current, reboot, unknown };

// The kernel or the microcode as the report gives it.
struct VersionPart {
  Part state = Part::unchecked;
  std::optional<std::string> status;  // needrestart's status value; none without its line
  std::string current, expected;
};

enum class ItemKind { service, container, session };

// An outdated file that a pending item's processes still use, and the
// package behind it, as the host's own records tell (dpkg's database and
// log, apt's lists): never guessed.
struct FileReason {
  std::string path;
  std::optional<std::string> package;      // none: no package owns it
  std::string installedVersion;            // the package's version now; empty: not known
  std::string runningVersion;              // the version the process still runs, by dpkg's log
  std::optional<std::int64_t> upgradedAt;  // when that upgrade was
  std::optional<bool> security;  // whether a security origin published the installed version
};

// A package behind pending items, once however many files and items.
struct PackageReason {
  std::string name;
  std::string installedVersion, runningVersion;
  std::optional<std::int64_t> upgradedAt;
  std::optional<bool> security;
  std::size_t items = 0;  // how many pending items it holds up
};

// A service, container or session that still runs outdated code.
struct PendingItem {
  ItemKind kind = ItemKind::service;
  std::string name;
  std::optional<std::int64_t> since;  // first seen pending, where the producer's history tells
  std::string usersOwn;  // a session only that user's own files hold up: the user; else empty
  std::vector<FileReason> files;  // every outdated file its processes use
  std::string noFiles;            // why `files` is empty, when it is
};

// One step of what to do about a verdict (plan.h), in the order an
// administrator takes them.
enum class StepKind { restart, reexec, endSessions, restartContainers, reboot };
struct PlanStep {
  StepKind kind = StepKind::restart;
  std::vector<std::string> items;     // what it fixes, those a security update holds up first
  std::vector<std::string> commands;  // what does it, in order, each a shell command line
  std::vector<std::string> notes;     // an item no command fixes, or why only a reboot does
};

// One run's verdict, built once: by the producer from a report and how the
// run went, by a reader from the status file, by the fleet from a host's
// metrics. It holds the status, the counts, the times and the doubts;
// every published form is written from it and its words are made from it
// (wording.h), so that every reader says the same.
struct Verdict {
  Status status = Status::unknown;
  VersionPart kernel, microcode;
  PendingCounts counts;
  std::vector<PendingItem> items;   // in the report's order; none where only counts are known
  std::uint64_t notUnderstood = 0;  // report lines
  int readError = 0;                // errno of a read error that cut the report short
  bool complete = true;             // the report had needrestart's version line
  std::int64_t checkedAt = 0;
  std::optional<std::int64_t> lastSuccessAt;
  std::string error;  // why the run failed; empty when it did not
  std::int64_t staleAfter = 0;
  bool tracked = false;  // the producer's first-seen times are known
  std::optional<std::int64_t> rebootSince, restartsSince;
  std::string interpretersUnchecked;  // why scripts went unchecked; empty when they were checked
  // Why: the packages behind the pending items, once each, security ones
  // first; the expected kernel's package when a reboot is pending for it
  // (no name: none); and why the reasons could not be read in full.
  std::vector<PackageReason> packages;
  std::size_t packagesMore = 0;  // past those listed (a reader of the status file has only three)
  PackageReason kernelPackage;
  std::string whyError;
  // Since when a security update has held up a pending item, the oldest
  // such (from that upgrade, else from when the item was first seen
  // pending), and that update's package: what makes restarts urgent.
  std::optional<std::int64_t> securitySince;
  std::string securityPackage;
  std::vector<PlanStep> plan;  // what to do, where the producer made it
};

// "service", "container", "session".
const char* kindName(ItemKind kind);

// Whether the report's name of a service, `named`, is systemd's `unit`:
// needrestart names a unit with ".service" or without it (as SysV scripts
// are named); systemd always with it.
bool sameService(std::string_view named, std::string_view unit);

}  // namespace verdict
