// A check and the apt run around it. A check asked for while apt works waits
// for apt to end, so that the upgrade's own processes are not in the
// verdict. One asked for from inside an unattended upgrade that reboots by
// the marker cannot wait: unattended-upgrades decides whether to reboot
// before it ends, so the marker must be there by then. That check runs at
// once and leaves out the unit the upgrade runs in, whose processes end
// with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace producer {

// Waits while another process holds dpkg's frontend lock at `lockPath`
// (apt holds it for its whole run), for at most `waitSeconds`; then the
// check goes on anyway. Only looks at the lock: never blocks apt.
void waitForApt(const std::string& lockPath, std::int64_t waitSeconds);

// From a /proc/PID/stat line: the process's name (its comm), and its parent
// in `parent`. False when the line is not one.
bool parseStat(std::string_view stat, std::string& name, pid_t& parent);

// Whether `pid` or one of its ancestors is unattended-upgrades, as /proc
// under `proc` tells.
bool withinUnattendedUpgrade(pid_t pid, const std::string& proc = "/proc");

// One run of unattended-upgrades: its outermost process (which forks a child
// for each dpkg run), told from a later process of the same number by when
// it started.
struct UpgradeRun {
  pid_t pid = 0;
  std::uint64_t startedAt = 0;  // clock ticks since boot, /proc/PID/stat's 22nd field
  bool operator==(const UpgradeRun&) const = default;
};
std::optional<UpgradeRun> upgradeRunOf(pid_t pid, const std::string& proc = "/proc");

// What can leave something new pending between two dpkg runs, in one
// number each: every mapping of a deleted executable file (a process and
// its path), and the kernels and microcode on disk. A hash each, sorted.
std::vector<std::uint64_t> changeSignature(const std::string& proc = "/proc",
                                           const std::vector<std::string>& dirs = {
                                               "/boot", "/lib/firmware/intel-ucode",
                                               "/lib/firmware/amd-ucode"});

// What the runtime notes of the checks made inside an unattended-upgrades
// run, which decides on the marker before it ends: at most two scans there
// (beyond the check after it), the first at its first dpkg run, a second
// when something new may be pending and the marker is not made yet.
struct InRunNote {
  UpgradeRun run;
  int scans = 0;
  bool marked = false;                   // the last scan made the marker
  std::vector<std::uint64_t> signature;  // as it was at the last scan
};
constexpr int kMaxScansInRun = 2;
std::string inRunText(const InRunNote& note);
bool parseInRun(std::string_view text, InRunNote& note);

// Whether this dpkg run of `run` gets a scan of its own, by what `note` says
// of the run and what may be new (`signature` now).
bool scanInRun(const std::optional<InRunNote>& note, const UpgradeRun& run,
               const std::vector<std::uint64_t>& signature);

// The service unit a process runs in, from its /proc/PID/cgroup: the last
// part of its systemd cgroup path when that is a service ("" otherwise).
std::string serviceOf(std::string_view cgroups);

// `report` without the lines that name `unit` as a service to restart
// (needrestart writes a unit with or without ".service").
std::string withoutService(std::string_view report, std::string_view unit);

}  // namespace producer
