// How times and statuses read wherever they are published or shown: the
// same words for the summary, the status file, the banner and the plugin.
#pragma once

#include <cstdint>
#include <string>

#include "verdict/facts.h"

namespace verdict {

// Readers on other hosts and in other time zones see the same text:
// "2026-12-15 18:30 UTC", or "2026-12-15 18:30:05 UTC" `withSeconds`.
std::string utcTime(std::int64_t seconds, bool withSeconds = false);

// "OK", "WARNING", "CRITICAL" or "UNKNOWN".
const char* statusWord(Status status);

// The age in the words people use: "3 minutes", "5 hours", "9 days".
std::string ageWords(std::int64_t seconds);

}  // namespace verdict
