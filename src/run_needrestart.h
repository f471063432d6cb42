// Runs needrestart for one report, under a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace verdict {

// Runs `needrestart -b -r l OPTS` from PATH with its standard output on
// `reportFd`, in a process group of its own. After `timeout` seconds the
// group gets SIGTERM, and SIGKILL ten seconds later. Returns why the run
// did not give a report (not found, failed with status N and its first
// line on standard error, killed by which signal, timed out), or empty.
std::string runNeedrestart(const std::vector<std::string>& opts, std::int64_t timeout,
                           int reportFd);

}  // namespace verdict
