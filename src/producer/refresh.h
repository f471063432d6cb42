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

}  // namespace producer
