// Whether a check may be started here, for a trigger (apt's hook, dpkg's
// triggers, the package's scripts, the fleet's refresh).
#pragma once

#include <string>

#include "core/paths.h"

namespace producer {

// policy-rc.d (at `policy`) says no in image builds and chroots that set it
// up, with any answer on which invoke-rc.d would not start a service (101,
// 106 and the errors); a root that is not init's (a chroot) has no service manager
// that would stop what starts there. `proc` is where /proc is.
bool startsAllowed(const std::string& policy, const std::string& proc = "/proc");

// The off switch, on every route (core::serviceMasked).
inline bool masked() { return core::serviceMasked(); }

}  // namespace producer
