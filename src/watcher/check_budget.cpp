/*
 * Rations checks with a single timestamp, which spend moves forward and nextCheckAt only reads,
 * and matches ended units against pending items.
 */
#include "watcher/check_budget.h"

#include <algorithm>
#include <string>

namespace watcher {

namespace {

// How far ahead of now the budget may be spent: all but one check's share.
constexpr std::uint64_t kTolerance = (kBurst - 1) * kInterval;

}  // namespace

std::uint64_t CheckBudget::nextCheckAt(std::uint64_t now) const {
  // Clamped to zero because the unsigned subtraction would wrap. After checks at 5, 15 and 25 s,
  // whole_ is 185 s, so the next waits until 65.
  std::uint64_t allowed = whole_ > kTolerance ? whole_ - kTolerance : 0;
  return std::max(now + kQuiet, allowed);
}

void CheckBudget::spend(std::uint64_t now) { whole_ = std::max(whole_, now) + kInterval; }

bool isPending(const verdict::Since& since, std::string_view unit) {
  return std::any_of(since.services.begin(), since.services.end(), [&](const auto& service) {
    return verdict::sameService(service.first, unit);
  });
}

bool settles(const verdict::Since& since, std::string_view unit) {
  if (isPending(since, unit)) return true;
  // More than 13 characters means something stands between "user@" and ".service".
  bool userManager =
      unit.rfind("user@", 0) == 0 && unit.size() > 13 && unit.substr(unit.size() - 8) == ".service";
  return userManager && (!since.sessions.empty() || isPending(since, "systemd-user"));
}

bool managerPending(const verdict::Since& since) { return isPending(since, "systemd-manager"); }

}  // namespace watcher
