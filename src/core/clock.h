// The clocks, read one way everywhere.
#pragma once

#include <cstdint>

namespace core {

// Seconds since the epoch, as date(1) reads them. Not time(2): on Linux it
// reads a clock that can lag a few milliseconds behind, and a fleet tool
// that notes `date +%s` and then runs a check must find that check no older.
std::int64_t wallSeconds();

// Milliseconds of a clock that never steps, for deadlines and spans.
std::int64_t monotonicMs();

// Sleeps `ms` milliseconds (a signal may end it sooner).
void pauseMs(std::int64_t ms);

}  // namespace core
