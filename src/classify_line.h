// Sorts one report line into the findings or a notice.
#pragma once

#include <string_view>

#include "findings.h"
#include "output.h"

namespace verdict {

// Splits `line` at its first ": " into key and value and acts on the key:
// records the value in `findings`, or puts at most one notice on `out`.
void classifyLine(std::string_view line, Findings& findings, Output& out);

}  // namespace verdict
