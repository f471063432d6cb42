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
#include <string>
#include <string_view>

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

// The service unit a process runs in, from its /proc/PID/cgroup: the last
// part of its systemd cgroup path when that is a service ("" otherwise).
std::string serviceOf(std::string_view cgroups);

// `report` without the lines that name `unit` as a service to restart
// (needrestart writes a unit with or without ".service").
std::string withoutService(std::string_view report, std::string_view unit);

}  // namespace producer
