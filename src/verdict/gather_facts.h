// Reads a report into Facts, through the filter's own line reader and key table.
#pragma once

#include "core/line_reader.h"
#include "verdict/facts.h"

namespace verdict {

void gatherFacts(core::LineReader& reader, Facts& facts);

}  // namespace verdict
