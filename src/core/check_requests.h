// Requests for a check, noted where the check that runs sees them: a count
// in the runtime directory (/run/restart-verdict/requests), raised by every
// trigger before it asks for the service (a start, which joins a check
// already running rather than killing it). A check reads it before it scans
// and scans again when it has risen since: no request is lost to a check
// that began before it, and a burst of requests costs one check after it
// settles.
#pragma once

#include <cstdint>

namespace core {

struct Requests {
  std::uint64_t count = 0;
  std::int64_t lastMs = 0;  // when the last came, by the monotonic clock
};

// Raises the count in the runtime directory `runtime` (a descriptor): the
// count this request is; 0 when it cannot be noted.
std::uint64_t noteRequest(int runtime);

// The count as it is now; none noted is zero.
Requests readRequests(int runtime);

}  // namespace core
