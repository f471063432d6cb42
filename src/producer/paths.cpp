/*
 * Gathers the producer's file locations into one Paths value, each taken from its environment
 * variable or a built-in default, apart from the state and runtime directories, which core
 * supplies, and the fixed apt-helper path.
 */
#include "producer/paths.h"

#include "core/paths.h"
#include "producer/run_needrestart.h"

namespace producer {

Paths pathsFromEnvironment() {
  using core::envOr;
  ExplainPlaces explain{
      {envOr("RESTART_VERDICT_DPKG_DIR", "/var/lib/dpkg"),
       envOr("RESTART_VERDICT_DPKG_LOG", "/var/log/dpkg.log"),
       envOr("RESTART_VERDICT_APT_LISTS", "/var/lib/apt/lists"), "/usr/lib/apt/apt-helper"},
      envOr("RESTART_VERDICT_PROC", "/proc"),
      envOr("RESTART_VERDICT_PASSWD", "/etc/passwd")};
  // Filled by position, so the order must match the members of Paths: nearly all are strings, and
  // two swapped entries would still compile.
  return {core::stateDir(),
          core::runtimeDir(),
          envOr("RESTART_VERDICT_CONFIG", RESTART_VERDICT_SETTINGS),
          envOr("RESTART_VERDICT_SYSTEMD", "/run/systemd/system"),
          envOr("RESTART_VERDICT_DPKG_LOCK", "/var/lib/dpkg/lock-frontend"),
          envOr("RESTART_VERDICT_NEEDRESTART", kNeedrestart),
          envOr("RESTART_VERDICT_NEEDRESTART_CONF", "/etc/needrestart/needrestart.conf"),
          envOr("RESTART_VERDICT_SYSTEMCTL", "/bin/systemctl"),
          envOr("RESTART_VERDICT_POLICY_RC_D", "/usr/sbin/policy-rc.d"),
          envOr("RESTART_VERDICT_INIT_PROC", "/proc"),
          envOr("RESTART_VERDICT_REBOOT_DIR", "/run"),
          envOr("RESTART_VERDICT_MACHINES", "/run/systemd/machines"),
          explain};
}

}  // namespace producer
