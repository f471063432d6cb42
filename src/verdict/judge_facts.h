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

// Readers on other hosts and in other time zones see the same text:
// "2026-12-15 18:30 UTC", or "2026-12-15 18:30:05 UTC" `withSeconds`.
std::string utcTime(std::int64_t seconds, bool withSeconds = false);

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
const char* statusWord(Status status);

}  // namespace verdict
