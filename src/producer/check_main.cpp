// restart-verdict-check: the one producer of a host's restart verdict.
//
// Runs needrestart once, in list-only batch mode (it never restarts
// anything), under a time limit, and publishes the result for every reader in
// one step: the raw report, the verdict (the filter's output), verdict.json,
// the status file and banner of the readers, and restart_verdict.prom for
// Prometheus. Prints the verdict and exits with the monitoring-plugins
// status: 0 all clear, 1 restarts pending, 2 reboot pending, 3 unknown. Any
// failure is 3, published with its reason beside the last good verdict.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "core/paths.h"
#include "core/program.h"
#include "core/std_streams.h"
#include "producer/check_run.h"
#include "producer/config.h"
#include "producer/paths.h"
#include "producer/publish_held.h"
#include "producer/refresh.h"
#include "producer/start_rules.h"
#include "verdict/wording.h"

namespace {

using producer::kUnknown;
using producer::Paths;

void say(std::string_view text) { core::sayOnStderr("restart-verdict-check", text); }

[[noreturn]] void outOfMemory() {
  say("out of memory");
  _exit(kUnknown);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A check by hand, over ssh or sudo (the fleet's refresh, pdsh, Ansible):
// the off switch holds on every route, as for every trigger.
int checkNow(const Paths& paths) {
  if (isDirectory(paths.systemd) && producer::masked()) {
    say(verdict::switchedOffWords());
    return kUnknown;
  }
  return producer::runCheck(paths, {});
}

// The service's sandboxed step.
int checkHeld(const Paths& paths) {
  producer::Mode held;
  held.holdMetrics = true;
  return producer::runCheck(paths, held);
}

// The service's unsandboxed last step, told by systemd how the check ended.
int publishHeld(const Paths& paths) {
  producer::ServiceEnd end;
  end.result = core::envOr("SERVICE_RESULT", "success");
  end.exitCode = core::envOr("EXIT_CODE", "exited");
  end.exitStatus = core::envOr("EXIT_STATUS", "");
  producer::Failure why = producer::publishHeld(paths, end);
  if (!why) return 0;
  say(why.why());
  return kUnknown;
}

int withdraw(const Paths& paths) {
  producer::Failure why = producer::withdraw(paths);
  if (!why) return 0;
  say(why.why());
  return kUnknown;
}

// The off switch followed (restart-verdict-switch.path): masked, every
// reader is told that checks are switched off (the metrics and zabbix.json
// too, which nothing else would update); unmasked again, a check.
int followSwitch(const Paths& paths) {
  bool masked = isDirectory(paths.systemd) && producer::masked();
  // Another unit's change in the directories the path unit watches.
  if (!producer::switchTurned(paths, masked)) return 0;
  if (!masked) return producer::refresh(paths);
  producer::Mode off;
  off.failure = verdict::switchedOffWords();
  (void)producer::runCheck(paths, off);
  return 0;  // published as it should be: the switch is not a failure
}

// For the package's upgrade, which keeps an admin's settings file: each line
// the checks will refuse, said where apt shows it, before a check fails.
int checkSettings(const Paths& paths) {
  producer::Config config;
  producer::Failure why = producer::readSettings(paths.config, config);
  if (!why) return 0;
  say(why.why() + "; every check fails until this is mended");
  return kUnknown;
}

struct Command {
  std::string_view arg;  // empty: none
  int (*run)(const Paths&);
  std::string_view what;
};
constexpr Command kCommands[] = {
    {"", checkNow, "check now"},
    {"--hold-metrics", checkHeld,
     "check now, and leave the metrics and the reboot marker for --publish-held"},
    {"--publish-held", publishHeld, "publish what a check held (the service's last step)"},
    {"--refresh", producer::refresh, "have a check run soon, print nothing"},
    {"--withdraw", withdraw, "take back what is published (the package's removal)"},
    {"--switch", followSwitch,
     "publish that checks are off, or check (the off switch's path unit)"},
    {"--check-settings", checkSettings, "say what the settings file refuses"},
};

std::string usage() {
  std::string text = "usage: restart-verdict-check [";
  for (const Command& c : kCommands) {
    if (c.arg.empty()) continue;
    if (text.back() != '[') text += " | ";
    text += c.arg;
  }
  return text + "]";
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  core::answerHelpOrVersion(argc, argv, "restart-verdict-check",
                            usage() + "\nSettings: " + RESTART_VERDICT_SETTINGS,
                            "restart-verdict-check(8)");
  signal(SIGPIPE, SIG_IGN);
  umask(022);
  Paths paths = producer::pathsFromEnvironment();
  std::string_view arg = argc == 2 ? argv[1] : "";
  for (const Command& c : kCommands) {
    if (argc <= 2 && c.arg == arg) return c.run(paths);
  }
  say(usage());
  return kUnknown;
}
