// The verdict printed once the report is over.
#pragma once

#include "core/output.h"
#include "filter/findings.h"

namespace filter {

// Puts on `out` the kernel and microcode mismatches, then the services,
// containers and user binaries under their headings; nothing when all is clear.
void printSummary(const Findings& findings, core::Output& out);

}  // namespace filter
