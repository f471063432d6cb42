// Runs needrestart for one report, under a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "producer/failure.h"

namespace producer {

// Where needrestart is installed; the producer never looks it up on PATH.
constexpr char kNeedrestart[] = "/usr/sbin/needrestart";

// Runs `PROGRAM -b -r l OPTS` with its standard output on `reportFd`, in a
// process group of its own, with a fixed environment (PATH and LC_ALL only),
// every signal at its default and no other descriptor. After `timeout`
// seconds the group gets SIGTERM, and SIGKILL ten seconds later; a SIGTERM,
// SIGINT or SIGHUP that ends the caller meanwhile sends it SIGTERM first
// (signals the caller ignores stay ignored). Fails with
// why the run gave no report: not installed, failed with status N and its
// first line on standard error, killed by which signal, timed out.
Failure runNeedrestart(const std::string& program, const std::vector<std::string>& opts,
                       std::int64_t timeout, int reportFd);

}  // namespace producer
