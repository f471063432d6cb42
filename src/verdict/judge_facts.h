// The verdict of a run: its status from the report's facts and from how the
// run went, built once into the value every form and reader uses.
#pragma once

#include "verdict/facts.h"

namespace verdict {

// How needrestart judged the kernel and the microcode, by the values of
// their status lines (none: no such line).
Part kernelPart(const std::optional<std::string>& status);
Part microcodePart(const std::optional<std::string>& status);

// A failed run is unknown, and so is a report without needrestart's version
// line; then a pending reboot, which is certain whatever else the report
// held; then anything not understood is unknown; then restarts; else all
// clear. The items take their first-seen times from `run.since`, where the
// producer keeps them.
Verdict judgeFacts(const Facts& facts, const RunInfo& run);

// Sets `securitySince` and `securityPackage` from the items' files, once
// their why is known: of the files a security update left behind, the
// oldest upgrade, or for a file whose upgrade time is not known, the time
// its item was first seen pending. None when no item tells a time.
void noteSecurityHold(Verdict& verdict);

}  // namespace verdict
