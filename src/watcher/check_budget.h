// When the watcher may ask for the next check. Each check is a full
// needrestart scan as root that any user's logins or a restart loop could
// ask for, so the checks are rationed: a small burst at once (an
// administrator restarting services one after another sees each fix within
// seconds), then one per kInterval on average, however many events come.
// The ration is kept as one number, the time at which the budget would be
// whole again (the generic cell rate algorithm of ATM networks, a leaky
// bucket without a counter to refill).
#pragma once

#include <cstdint>
#include <string_view>

#include "verdict/facts.h"

namespace watcher {

// Times are microseconds of CLOCK_MONOTONIC.
constexpr std::uint64_t kSecond = 1000 * 1000;
// A few quiet seconds gather `systemctl restart a b c` into one check.
constexpr std::uint64_t kQuiet = 5 * kSecond;
// On average, no more checks than one per this.
constexpr std::uint64_t kInterval = 60 * kSecond;
// How many checks may come at once, each kQuiet after its event.
constexpr std::uint64_t kBurst = 3;

class CheckBudget {
 public:
  // When a check asked for at `now` may start: kQuiet after it, or later
  // when the burst is spent.
  std::uint64_t nextCheckAt(std::uint64_t now) const;
  // A check started at `now` spends its share.
  void spend(std::uint64_t now);

 private:
  std::uint64_t whole_ = 0;  // when the whole burst is available again
};

// Whether the published verdict names `unit` as a service to restart:
// needrestart names a service by its unit, with or without ".service".
bool isPending(const verdict::Since& since, std::string_view unit);

// Whether a job of `unit` that ended can have settled a pending item: a
// pending service's own; a user's manager (user@UID.service), which holds
// that user's sessions' services and stops a while after the last logout;
// systemd's own when systemd itself is pending.
bool settles(const verdict::Since& since, std::string_view unit);

// Whether systemd itself (needrestart's "systemd-manager") is pending: a
// daemon-reexec settles it, which ends no job.
bool managerPending(const verdict::Since& since);

}  // namespace watcher
