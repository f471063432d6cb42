// The status of a host from its facts and how its last run went.
#pragma once

#include <cstdint>
#include <string>

#include "verdict/facts.h"

namespace verdict {

// A failed run is unknown, and so is a report without needrestart's version
// line; then a pending reboot, which is certain whatever
// else the report held; then anything not understood is unknown; then
// restarts; else all clear.
Judgement judgeFacts(const Facts& facts, const RunInfo& run);

// The same, with how many items are pending given apart: all the summary
// needs of the lists (those of `facts` are not read), for a reader that has
// only the counts, such as the metrics.
Judgement judgeFacts(const Facts& facts, const PendingCounts& pending, const RunInfo& run);

// How many of each list `facts` holds.
PendingCounts countsOf(const Facts& facts);

}  // namespace verdict
