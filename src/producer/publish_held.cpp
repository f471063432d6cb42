#include "producer/publish_held.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/check_requests.h"
#include "core/child.h"
#include "core/file_io.h"
#include "producer/check_run.h"
#include "producer/config.h"
#include "producer/publish_state.h"
#include "producer/reboot_marker.h"
#include "producer/safe_files.h"
#include "producer/state_lock.h"
#include "verdict/state_files.h"

namespace producer {

namespace {

Failure joined(const Failure& a, const Failure& b) {
  if (!a) return b;
  if (!b) return a;
  return Failure(a.why() + "; " + b.why());
}

// Why the check that just ran published nothing of its own, if it did not:
// it did not finish, or it could not hold its metrics.
std::string unpublished(const ServiceEnd& end, const std::optional<verdict::Attempt>& attempt,
                        bool metricsWanted, bool held) {
  if (end.exitCode != "exited" || (attempt && attempt->runningSince)) {
    std::string how = end.exitCode == "exited" ? "" : end.exitCode + " " + end.exitStatus;
    if (end.result != "success") how = "systemd: " + end.result + (how.empty() ? "" : ", " + how);
    return "the check did not finish" + (how.empty() ? "" : " (" + how + ")");
  }
  if (metricsWanted && !held)
    return "the check could not hold its metrics in its runtime directory";
  return "";
}

}  // namespace

Failure publishHeld(const Paths& paths, const ServiceEnd& end) {
  Config config;
  (void)readSettings(paths.config, config);  // the check published a broken file already
  core::Fd runtime;
  if (Failure why = openOwnDirectory(paths.runtime, false, runtime)) return why;
  std::optional<verdict::Attempt> attempt = readAttempt(runtime.get());
  std::string text;
  bool held = heldMetrics(runtime.get(), text);
  std::string why = unpublished(end, attempt, !config.metricsDir.empty(), held);
  Failure failed;
  if (!why.empty()) {
    // Published as a check of its own, from the last good verdict.
    Mode failure;
    failure.failure = "last check failed: " + why;
    (void)runCheck(paths, failure);
    return Failure(why);
  }
  // Asked for again after the check read its requests: it had no time to
  // scan once more, and a start now would have joined it.
  struct stat st {};
  bool systemd = stat(paths.systemd.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (systemd && attempt && core::readRequests(runtime.get()).count != attempt->requestsSeen) {
    std::string said;
    if (core::runQuietly({paths.systemctl.c_str(), "start", "--no-block", "--quiet", kService},
                         said) != 0) {
      failed = Failure("cannot ask for the check asked for meanwhile: " + said);
    }
  }
  if (held) {
    core::Fd state;
    failed = openOwnDirectory(paths.state, false, state);
    if (!failed) failed = sendMetrics(state.get(), config.metricsDir, text);
  }
  // The state and the attempt to STATE_GROUP, which the sandboxed check
  // could not give them.
  core::Fd state;
  Access access;
  if (!accessFor(config.stateGroup, access) && !openOwnDirectory(paths.state, false, state)) {
    failed = joined(failed, applyAccess(state.get(), runtime.get(), access));
  }
  if (attempt && attempt->rebootMarker) {
    failed =
        joined(failed, applyRebootMarker(paths.rebootDir, runtime.get(), *attempt->rebootMarker));
  }
  if (!failed || !attempt) return failed;
  attempt->error = attempt->ok ? failed.why() : attempt->error + "; " + failed.why();
  attempt->ok = false;
  return joined(failed, noteAttempt(runtime.get(), verdict::attemptText(*attempt)));
}

Failure withdraw(const Paths& paths) {
  Config config;
  (void)readSettings(paths.config, config);  // a broken file must not stop a removal
  core::Fd state, lock, runtime;
  bool busy = false;
  Failure why;
  if (!openOwnDirectory(paths.state, false, state)) {
    (void)takeLock(state.get(), config.timeout + 60, lock, busy);
    why = takeBackMetrics(state.get());
    withdrawRun(state.get());
  }
  if (!openOwnDirectory(paths.runtime, false, runtime)) {
    why = joined(why, applyRebootMarker(paths.rebootDir, runtime.get(), false));
    forgetRuntime(runtime.get());
  }
  // A file of a version that noted no metrics home.
  if (!config.metricsDir.empty()) why = joined(why, withdrawMetrics(config.metricsDir));
  return why;
}

}  // namespace producer
