// The state directory: each run's results in a directory of their own,
// made visible together by switching one symbolic link, `current`.
//
//   current      -> run-<time>-<pid>   the one published run
//   run-.../     report verdict verdict.json zabbix.json status banner
//                details since last-success
//   verdict.json, zabbix.json, report, verdict, status, banner
//                -> current/<name>
//   .lock        0600: held by the one check that runs
//
// A reader that resolves `current` once reads one run whole; a run killed
// at any point leaves the previous one published, and the next run removes
// what it left.
//
// Beside it, in the runtime directory (/run/restart-verdict), which a full or
// read-only state file system does not touch:
//
//   attempt               how the last check went, for the readers
//   restart_verdict.prom  the metrics, held for the service's unsandboxed
//                         step that publishes them
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "producer/failure.h"

namespace producer {

// The files of one run, ready to publish.
struct RunFiles {
  std::string report, verdict, json, zabbix, status, banner, details, since;
  std::optional<std::int64_t> lastSuccessAt;
};

// The last good results, kept when a run fails.
struct LastGood {
  std::string dir;  // the run directory `current` names; empty if none
  std::string report, verdict, since;
  std::optional<std::int64_t> lastSuccessAt;
};

// Reads what the published run holds; an older layout, with the files in
// the state directory itself, is read too.
LastGood readLastGood(int state);

// Writes `files` into a new directory `runName`, syncs them, and switches
// `current` to it, then syncs the state directory.
Failure publishRun(int state, const std::string& runName, const RunFiles& files);

// Removes run directories other than `keep` and `previous` (a reader may
// still be in it), and what killed runs or older versions left.
void removeLeftovers(int state, const std::string& keep, const std::string& previous);

// Replaces restart_verdict.prom in `dir`, a directory that another user may
// own: opened without following links, the file created exclusively under a
// fresh name, synced, and renamed in place.
Failure publishMetrics(const std::string& dir, const std::string& text);

// Removes restart_verdict.prom from `dir`, as the package's removal does.
Failure withdrawMetrics(const std::string& dir);

// The runtime directory's records, replaced whole; `runtime` is its descriptor.
Failure noteAttempt(int runtime, const std::string& text);
Failure holdMetrics(int runtime, const std::string& text);
// The held metrics; false when there are none.
bool heldMetrics(int runtime, std::string& text);
// Removes both records, as the package's removal does.
void forgetRuntime(int runtime);

}  // namespace producer
