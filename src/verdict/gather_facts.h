// Reads a report into Facts, through the filter's own line reader and key
// table: the table says where each key's value goes.
#pragma once

#include "core/line_reader.h"
#include "filter/classify_line.h"
#include "verdict/facts.h"

namespace verdict {

// Keeps what a line of a known key says, where the key table puts it.
void recordFact(const filter::KeyedLine& keyed, Facts& facts);

// Every line of `reader` into `facts`; a line not understood is counted.
void gatherFacts(core::LineReader& reader, Facts& facts);

}  // namespace verdict
