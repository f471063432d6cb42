// The reading phase of a run.
#pragma once

#include "core/line_reader.h"
#include "core/output.h"
#include "filter/findings.h"

namespace filter {

// Hands every line of the input to classifyLine, in order, and reports the
// lines too long to take and a read error that cut the input short.
void readReport(core::LineReader& reader, Findings& findings, core::Output& out);

}  // namespace filter
