// The reading phase of a run.
#pragma once

#include "core/line_reader.h"
#include "core/output.h"
#include "filter/findings.h"

namespace verdict {

// Hands every line of the input to classifyLine, in order, and reports the
// lines too long to take and a read error that cut the input short.
void readReport(LineReader& reader, Findings& findings, Output& out);

}  // namespace verdict
