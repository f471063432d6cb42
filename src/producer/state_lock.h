// The one check that runs: the lock in the state directory.
#pragma once

#include <cstdint>

#include "core/file_io.h"
#include "producer/failure.h"

namespace producer {

// Takes the lock in `state` (the descriptor of the root-only state
// directory), waiting up to `waitSeconds` for the check that holds it. The
// lock file has mode 0600: no other user can open it, so no other user can
// hold it; a link in its place is not followed. `busy`: another check still
// held it after the wait, and publishes itself.
Failure takeLock(int state, std::int64_t waitSeconds, core::Fd& lock, bool& busy);

}  // namespace producer
