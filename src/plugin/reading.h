// The published verdict as the plugin and the banner read it: the one run
// that `current` names, every file of it from that run, the last attempt,
// each read to a bound; and the banner as a login shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/file_io.h"
#include "verdict/read_verdict.h"
#include "verdict/state_files.h"

namespace plugin {

// The published run, as `current` names it when it is opened.
struct Run {
  core::Fd dir;
  verdict::Published published;
};

enum class Found { nothing, denied, damaged, run };

// Opens the run of the state at `state` and reads its status file.
Found openRun(const std::string& state, Run& run);

// How the last check went, if the producer could note it for this state
// (in the runtime directory).
std::optional<verdict::Attempt> lastAttempt(const std::string& state);

// A file of the run for long output, to a bound, with a last line saying so
// when there was more; false when it cannot be read.
bool readLong(int dir, const char* name, std::string& text);

// The login banner: a heading worded anew as of `now` (ages as of the
// login), the items as the producer listed them, and what the reading
// doubts; empty when all is clear.
std::string bannerFor(const Run& run, const verdict::Reading& reading, std::int64_t now);

}  // namespace plugin
