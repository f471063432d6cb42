/*
 * Takes an exclusive flock on .lock, opened relative to the state directory's descriptor, and
 * hands the open file back in `lock`. The caller keeps the lock for as long as that descriptor
 * stays open.
 */
#include "producer/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/clock.h"

namespace producer {

Failure takeLock(int state, std::int64_t waitSeconds, core::Fd& lock, bool& busy) {
  busy = false;
  lock = core::Fd(openat(state, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock || fchmod(lock.get(), 0600) != 0) {
    return Failure(core::errorText("cannot lock the state: .lock", errno));
  }
  for (std::int64_t waited = 0; flock(lock.get(), LOCK_EX | LOCK_NB) != 0; ++waited) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Failure(core::errorText("cannot lock the state", errno));
    }
    // Five pauses of 200 ms make a second: with waitSeconds 2 it gives up after ten, with 0 at the
    // first refusal.
    if (waited == waitSeconds * 5) {
      busy = true;
      return Failure("another check held the lock for over " + std::to_string(waitSeconds) + " s");
    }
    core::pauseMs(200);
  }
  return {};
}

}  // namespace producer
