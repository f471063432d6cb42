#include "producer/publish_held.h"

#include <string>

#include "core/file_io.h"
#include "producer/config.h"
#include "producer/publish_state.h"
#include "producer/reboot_marker.h"
#include "producer/safe_files.h"
#include "verdict/state_files.h"

namespace producer {

Failure publishHeld(const Paths& paths) {
  Config config;
  (void)readSettings(paths.config, config);  // the check published a broken file already
  core::Fd runtime;
  if (Failure why = openOwnDirectory(paths.runtime, false, runtime)) return why;
  std::string text;
  verdict::Attempt attempt;
  bool noted = core::readRegularFile(runtime.get(), "attempt", text, 1 << 16) &&
               verdict::parseAttempt(text, attempt);
  Failure why;
  if (!config.metricsDir.empty() && heldMetrics(runtime.get(), text)) {
    why = publishMetrics(config.metricsDir, text);
  }
  if (noted && attempt.rebootMarker) {
    Failure marker = applyRebootMarker(paths.rebootDir, runtime.get(), *attempt.rebootMarker);
    if (marker) why = why ? Failure(why.why() + "; " + marker.why()) : marker;
  }
  if (!why || !noted) return why;
  attempt.error = attempt.ok ? why.why() : attempt.error + "; " + why.why();
  attempt.ok = false;
  if (Failure also = noteAttempt(runtime.get(), verdict::attemptText(attempt))) {
    return Failure(why.why() + "; " + also.why());
  }
  return why;
}

}  // namespace producer
