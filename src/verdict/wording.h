// How a verdict, its times and its statuses read wherever they are
// published or shown: the same words for verdict.json, the status file, the
// banner, the plugin and the fleet.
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
// An age in a few characters, for a status line and a fleet's row: "4 d",
// "3 h", "12 min", "40 s".
std::string shortAge(std::int64_t seconds);
// "security update pending 4 d: libssl3t64": restarts that a security update
// of `package` has held up for `seconds`.
std::string securityPendingWords(std::int64_t seconds, std::string_view package);

// The pending items by name, each with its age as of `now` where known, in
// `verdict.items`' order, as many as fit in a fleet's row, then how many more
// there are of the counts: "cron.service 4 d, eve @ session #3 2 h and 5 more".
// Empty when no item is named.
std::string itemsWords(const Verdict& verdict, std::int64_t now);

// What every route says when the service is masked.
std::string switchedOffWords();

// The verdict in one line, for a status line or a banner: why a failed
// check failed, the reboot, what could not be told, the restarts, each
// pending item's age as of `now` ("restarts pending for 3 hours: 2
// services"). A producer words it as of its check; a reader as it reads.
std::string summaryOf(const Verdict& verdict, std::int64_t now);

}  // namespace verdict
