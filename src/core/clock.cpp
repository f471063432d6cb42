/*
 * Thin wrappers over the POSIX clock calls. Fractions are cut off, not rounded: 1 s and 2,999,999
 * ns on the monotonic clock read as 1002.
 */
#include "core/clock.h"

#include <time.h>

namespace core {

std::int64_t wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

std::int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void pauseMs(std::int64_t ms) {
  timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

}  // namespace core
