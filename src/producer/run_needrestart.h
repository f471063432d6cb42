// Runs needrestart for one report, under a time limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "producer/failure.h"

namespace producer {

// Where needrestart is installed; the producer never looks it up on PATH.
constexpr char kNeedrestart[] = "/usr/sbin/needrestart";

// Seconds between the SIGTERM at a run's time and the SIGKILL.
constexpr std::int64_t kKillAfter = 10;

// What needrestart may say on standard error that is kept: its reasons
// (-v) name a line or a few for each process it judged, and a host has a
// bounded number of them; past this the rest is dropped, and said so.
constexpr std::size_t kMaxSaid = 32 << 20;

// How a run went.
struct NeedrestartRun {
  Failure failure;        // why it gave no report
  bool timedOut = false;  // it was still running at its time
  std::string said;       // its standard error, to kMaxSaid bytes
  bool saidCut = false;   // it said more
};

// Runs `PROGRAM -b -r l ARGS` with its standard output on `reportFd`, in a
// process group of its own, with a fixed environment (PATH and LC_ALL only),
// every signal at its default and no other descriptor. After `timeout`
// seconds the group gets SIGTERM, and SIGKILL ten seconds later; a SIGTERM,
// SIGINT or SIGHUP that ends the caller meanwhile sends it SIGTERM first
// (signals the caller ignores stay ignored). Fails with why the run gave no
// report: not installed, failed with status N and the first line it said
// that is none of its reasons, killed by which signal, timed out.
NeedrestartRun runNeedrestart(const std::string& program, const std::vector<std::string>& args,
                              std::int64_t timeout, int reportFd);

}  // namespace producer
