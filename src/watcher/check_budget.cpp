#include "watcher/check_budget.h"

#include <algorithm>
#include <string>

namespace watcher {

namespace {

// How far ahead of now the budget may be spent: all but one check's share.
constexpr std::uint64_t kTolerance = (kBurst - 1) * kInterval;

}  // namespace

std::uint64_t CheckBudget::nextCheckAt(std::uint64_t now) const {
  std::uint64_t allowed = whole_ > kTolerance ? whole_ - kTolerance : 0;
  return std::max(now + kQuiet, allowed);
}

void CheckBudget::spend(std::uint64_t now) { whole_ = std::max(whole_, now) + kInterval; }

bool isPending(const verdict::Since& since, std::string_view unit) {
  return std::any_of(since.services.begin(), since.services.end(), [&](const auto& service) {
    return verdict::sameService(service.first, unit);
  });
}

}  // namespace watcher
