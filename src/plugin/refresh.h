// The plugin's refresh (-r), for the fleet: the producer run first, as root
// directly or through `sudo -n`, and judged by its own outcome.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "verdict/state_files.h"

namespace plugin {

// Why a refresh failed; empty when the check it ran published. By the
// producer's exit status (0 to 3: a verdict; -1 a signal), by whose check
// the last attempt is (its process or its parent is the `child` the refresh
// started: the producer, or sudo) and whether it succeeded, since `now`: never
// by the clock alone (another check may publish in the same second), nor by
// whether anything was said (sudo warns of a host name it cannot resolve on
// every call). What was `said` on standard error is the reason.
std::string refreshFailure(int status, const std::string& said,
                           const std::optional<verdict::Attempt>& attempt, pid_t child,
                           std::int64_t now);

// Runs the producer for `state` and judges it; why it failed, or empty.
std::string refresh(const std::string& state, std::int64_t now);

}  // namespace plugin
