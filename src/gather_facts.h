// Reads a report into Facts, through the filter's own line reader and key table.
#pragma once

#include "facts.h"
#include "line_reader.h"

namespace verdict {

void gatherFacts(LineReader& reader, Facts& facts);

}  // namespace verdict
