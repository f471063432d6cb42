// Asking for a check, as every trigger does (apt's hook, dpkg's triggers,
// the package's scripts): through the service where systemd runs, so that
// its sandbox and limits apply and masking it switches every trigger off;
// a detached check elsewhere. Nothing starts where policy-rc.d says no or
// in a chroot.
#pragma once

#include "producer/paths.h"

namespace producer {

// Has a check run soon; says nothing on standard output. 0, or the
// monitoring-plugins' 3 when the service could not be asked.
int refresh(const Paths& paths);

// Whether the off switch has turned since it was last followed: its state
// (`off`, the service masked) differs from the one noted in the runtime
// directory, which it then notes. The path unit watches the directories of
// the mask, so that another unit's change there is no turn; with no note
// (after boot), any state is one.
bool switchTurned(const Paths& paths, bool off);

}  // namespace producer
