// The status of a host from its facts and how its last run went.
#pragma once

#include "facts.h"

namespace verdict {

// A failed run is unknown; then a pending reboot, which is certain whatever
// else the report held; then anything not understood is unknown; then
// restarts; else all clear.
Judgement judgeFacts(const Facts& facts, const RunInfo& run);

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
const char* statusWord(Status status);

}  // namespace verdict
