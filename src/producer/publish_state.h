// The state directory: each run's results in a directory of their own,
// made visible together by switching one symbolic link, `current`.
//
//   current      -> run-<time>-<pid>   the one published run
//   run-.../     report verdict verdict.json zabbix.json status banner
//                details since why last-success
//   verdict.json, zabbix.json, report, verdict, status, banner
//                -> current/<name>
//   .lock        0600: held by the one check that runs
//   metrics-home where the metrics were last published, and which file
//
// A reader that resolves `current` once reads one run whole; a run killed
// at any point leaves the previous one published, and the next run removes
// what it left.
//
// Beside it, in the runtime directory (/run/restart-verdict), which a full or
// read-only state file system does not touch:
//
//   attempt               how the last check went, for the readers
//   restart_verdict.ID.prom  the metrics, held for the service's unsandboxed
//                         step that publishes them; ID is systemd's
//                         invocation of the service (restart_verdict.prom
//                         outside the service)
//   needrestart.conf      needrestart's settings without its interpreter
//                         scan, for a run after one that ran out of time
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "producer/failure.h"
#include "verdict/state_files.h"

namespace producer {

// Who may read the published state: everyone (the default), or root and
// the group STATE_GROUP names, since it tells which services still run
// outdated code and which security update they miss.
struct Access {
  mode_t dirMode = 0755;
  mode_t fileMode = 0644;
  std::optional<gid_t> group;  // given to the state, the run and the attempt
};

// The access the settings ask for; fails when STATE_GROUP names no group of
// this host (the state is then root's alone: it was not to be everyone's).
Failure accessFor(const std::string& stateGroup, Access& access,
                  const std::string& groupFile = "/etc/group");

// Gives the state directory, the published run and its files, the runtime
// directory and the attempt record to the group `access` names, with its
// modes. Changing a file's group takes root outside the check's sandbox:
// the service's last step does it, a check outside systemd itself.
Failure applyAccess(int state, int runtime, const Access& access);

// The files of one run, ready to publish.
struct RunFiles {
  std::string report, verdict, json, zabbix, status, banner, details, plan, fleet, since, why;
  std::optional<std::int64_t> lastSuccessAt;
};

// The last good results, kept when a run fails.
struct LastGood {
  std::string dir;  // the run directory `current` names; empty if none
  std::string report, verdict, since, why;
  std::optional<std::int64_t> lastSuccessAt;
};

// Reads what the published run holds; an older layout, with the files in
// the state directory itself, is read too.
LastGood readLastGood(int state);

// Writes `files` into a new directory `runName` with `access`'s modes, syncs
// them, and switches `current` to it, then syncs the state directory.
Failure publishRun(int state, const std::string& runName, const RunFiles& files,
                   const Access& access = {});

// Takes the published run away from its readers: `current` and the links
// beside it (zabbix.json, which the Zabbix agent reads, among them), for
// the package's removal. What the runs hold stays, for the purge.
void withdrawRun(int state);

// Removes run directories other than `keep` and `previous` (a reader may
// still be in it), and what killed runs or older versions left.
void removeLeftovers(int state, const std::string& keep, const std::string& previous);

// A metrics file this producer published: its directory, and the file by
// device and inode, so that what it takes back is exactly that file.
struct MetricsHome {
  std::string dir;
  std::uint64_t dev = 0, ino = 0;
};

// Replaces restart_verdict.prom in `dir`, a directory that another user may
// own: opened without following links, the file created exclusively under a
// fresh name, synced, and renamed in place. `placed` (if given) says which
// file it is.
Failure publishMetrics(const std::string& dir, const std::string& text,
                       MetricsHome* placed = nullptr);

// Removes restart_verdict.prom from `dir`, as the package's removal does.
Failure withdrawMetrics(const std::string& dir);

// Where the state (`state`, its descriptor) notes that the metrics were
// last published; none before the first time, or once taken back.
std::optional<MetricsHome> readMetricsHome(int state);

// Publishes `text` in `dir` (none: nowhere) and takes back the file the
// state notes, where it is elsewhere (the setting moved or emptied) and is
// still the file this producer published; then notes the new one. So a
// node exporter never serves a verdict nothing updates any more.
Failure sendMetrics(int state, const std::string& dir, const std::string& text);

// Takes back the file the state notes, if it is still that file, and
// forgets it: the package's removal.
Failure takeBackMetrics(int state);

// The runtime directory's records, replaced whole; `runtime` is its descriptor.
Failure noteAttempt(int runtime, const std::string& text, mode_t mode = 0644);
// The attempt it notes; none when there is none it can read.
std::optional<verdict::Attempt> readAttempt(int runtime);
Failure holdMetrics(int runtime, const std::string& text);
// The held metrics; false when there are none.
bool heldMetrics(int runtime, std::string& text);
// Removes the held metrics: a check's first step, so that nothing it did not
// hold is ever published as its own.
void forgetHeldMetrics(int runtime);
// Removes both records, as the package's removal does.
void forgetRuntime(int runtime);

}  // namespace producer
