// One check: its settings, its waits, needrestart's report and what it
// publishes, within the service's time limit whatever the settings allow.
#pragma once

#include <cstdint>
#include <string>

#include "core/file_io.h"
#include "producer/config.h"
#include "producer/paths.h"
#include "producer/run_needrestart.h"

namespace producer {

// The service's own time limit (TimeoutStartSec=), and what a check may take
// of it: its waits (apt's lock, the state lock) and needrestart's runs,
// leaving room to publish. A check that runs out of it publishes why.
constexpr std::int64_t kUnitLimit = 900;
constexpr std::int64_t kCheckLimit = kUnitLimit - 30;
static_assert(kMaxTimeout + kKillAfter <= kCheckLimit);

// The monitoring-plugins status of a check that could not tell.
constexpr int kUnknown = 3;

// How a check runs.
struct Mode {
  // The service's sandboxed step: the metrics and the reboot marker are left
  // for its unsandboxed last step (--publish-held).
  bool holdMetrics = false;
  bool inAptRun = false;  // inside an apt run, which it does not wait for
  std::string leaveOut;   // that run's unit, left out of the report
  // No needrestart: this failure is published instead, with the last good
  // verdict (the last step's word for a check that did not finish).
  std::string failure;
  // A detached check started for a request (core/check_requests): none is
  // needed once a check has published that began after every request so
  // far (the one queued answers those whose checks found it queued).
  bool forRequests = false;
};

// Runs one check and publishes it; prints the verdict and returns the
// monitoring-plugins status (kUnknown for a failed check, published with
// why). `queued` is released once the check holds the state lock.
int runCheck(const Paths& paths, const Mode& mode, core::Fd queued = core::Fd());

}  // namespace producer
