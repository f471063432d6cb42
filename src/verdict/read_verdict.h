// A published verdict judged when it is read. The producer judged the report
// when it checked; only a reader knows how old that check is by now, what it
// asks of it (an age it tolerates, a refresh it waited for), and whether the
// clock went back since. Every reader judges here: the monitoring plugin,
// the login banner, the fleet tool (from a host's answer or from
// Prometheus's metrics).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "verdict/facts.h"
#include "verdict/state_files.h"

namespace verdict {

// What a reader asks of the verdict.
struct ReadLimits {
  std::optional<std::int64_t> maxAge;  // stale past this many seconds (0: never);
                                       // none: the producer's STALE_AFTER
  std::optional<std::int64_t> since;   // a check before this time is not the one asked for
  std::int64_t restartAge = 0;         // restarts pending for less are not yet WARNING
  std::int64_t rebootAge = 0;          // a reboot pending for less is not yet CRITICAL
  // Restarts a security update has held up for longer are CRITICAL (none:
  // never on that account).
  std::optional<std::int64_t> securityAge;
};

// Why a reader cannot take the verdict as it stands.
enum class Doubt { switchedOff, stale, clockBack, attemptFailed, unfinished, notRefreshed };

struct Reading {
  Status status;
  std::string summary;  // for a status line: the doubts' words, then the producer's summary
  std::vector<std::pair<Doubt, std::string>> doubts;  // each with its words
};

// A check dated up to this far ahead of the reader is taken as on time:
// clocks are stepped by a few seconds at boot, and Prometheus's clock is not
// the host's.
constexpr std::int64_t kClockSlack = 300;

// Judges `published` at `now`, as `limits` ask, knowing the last `attempt`
// and whether checks are switched off on the host (the service masked):
// then no verdict is current.
// An age below zero (a time ahead of `now`) never lowers a status; a check
// dated ahead of `now` is UNKNOWN ("clock went back"), never fresh.
Reading readVerdict(const Published& published, const ReadLimits& limits,
                    const std::optional<Attempt>& attempt, std::int64_t now,
                    bool switchedOff = false);

}  // namespace verdict
