// What runs as root outside the check's sandbox, by descriptor and following
// no link: the service's last step (ExecStopPost=+), which publishes what
// the sandboxed check held (the metrics and the reboot marker its attempt
// asks for; the check cannot write where another user owns the directory,
// nor in /run, so no link planted there can widen its sandbox), and the
// package's removal.
#pragma once

#include <string>

#include "producer/failure.h"
#include "producer/paths.h"

namespace producer {

// How the service's main process ended, as systemd tells its last step
// ($SERVICE_RESULT, $EXIT_CODE): "success" and "exited" where it was not
// run by systemd.
struct ServiceEnd {
  std::string result = "success";
  std::string exitCode = "exited";
  std::string exitStatus;  // $EXIT_STATUS: the status, or the signal's name
};

// The service's last step. It publishes what the check in `paths.runtime`
// held, each whatever befell the other (the marker follows the verdict, not
// whoever owns the metrics directory). A check that did not finish (the
// time limit, a stop, the OOM killer: `end` says so, or its attempt was
// never noted as ended) is published as failed, with the last good verdict,
// and so is one that could not hold its metrics. A failure is noted in the
// attempt, for the readers, and returned.
Failure publishHeld(const Paths& paths, const ServiceEnd& end);

// The package's removal: waits for a running check and holds the lock, so
// that none publishes after, then takes back what readers would take for a
// live host: the metrics, the reboot marker this producer made, and the
// runtime records.
Failure withdraw(const Paths& paths);

}  // namespace producer
