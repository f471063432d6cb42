// When each pending item was first seen pending, carried from run to run:
// an item keeps its time while it stays pending, a failed run changes
// nothing, and an item that clears and comes back starts anew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "verdict/facts.h"

namespace verdict {

// The times for a good run's `facts`: those of `previous` for what is still
// pending, `now` for what is new. A reboot is one item, whichever version
// is waiting: a newer pending kernel does not reset it, and a run that could
// not tell the kernel's or microcode's status keeps it. No time is later than
// `now`: one noted while the clock ran ahead is taken as `now`.
Since updateSince(const Since& previous, const Facts& facts, std::int64_t now);

// `since` with every time later than `now` taken as `now`, for a failed run,
// which carries the times as they are.
Since clampSince(Since since, std::int64_t now);

// The first time any service, container or session still pending was seen
// pending; none when none is.
std::optional<std::int64_t> oldestRestart(const Since& since);

// The state file's form: a line "KIND<TAB>SECONDS<TAB>NAME" per item, KIND
// one of reboot, service, container, session; names are report values,
// which never hold a line feed.
std::string sinceText(const Since& since);
// Reads that form back; lines it cannot read are left out.
Since parseSince(std::string_view text);

}  // namespace verdict
