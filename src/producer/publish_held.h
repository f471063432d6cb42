// The service's unsandboxed last step (ExecStopPost=+): it publishes what
// the sandboxed check held, the metrics and the reboot marker its attempt
// asks for. The check cannot write where another user owns the directory,
// nor in /run, so no link planted there can widen its sandbox; this step
// writes by descriptor and follows no link.
#pragma once

#include "producer/failure.h"
#include "producer/paths.h"

namespace producer {

// Publishes what the check in `paths.runtime` held: each whatever befell the
// other (the marker follows the verdict, not whoever owns the metrics
// directory). A failure is noted in the attempt, for the readers, and
// returned.
Failure publishHeld(const Paths& paths);

}  // namespace producer
