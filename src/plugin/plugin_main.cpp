// check_restart_verdict: the monitoring plugin (Nagios, Icinga, Zabbix,
// Checkmk, Sensu) and login banner for the restart verdict that
// restart-verdict-check published. Runs as any user: it only reads the
// published state, all from the one run that `current` names, and judges
// it as every reader does (readVerdict): how old it is, whether the clock
// went back, whether a later check failed without publishing or did not
// finish, whether checks are switched off.
//
//   check_restart_verdict [-b | -j | -p | -f | -m] [-r] [-a MAX_AGE] [-n SINCE]
//                         [-w RESTART_AGE] [-c REBOOT_AGE] [-s SECURITY_AGE]
//                         [-d STATE_DIR]
//
// -r runs the producer first, for the fleet's refresh: as root directly,
// else through `sudo -n`, which a sudo rule must allow.
//
// Exit status: 0 OK all clear, 1 WARNING restarts pending, 2 CRITICAL reboot
// pending (or restarts a security update has held up past -s), 3 UNKNOWN (the check failed, the
// report was not understood, the verdict is missing, stale or dated ahead of the clock, or this
// plugin could not write its output). With -m, the login banner: 0, and nothing printed when all is
// clear.
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/program.h"
#include "core/terminal_text.h"
#include "core/text_widths.h"
#include "plugin/options.h"
#include "plugin/reading.h"
#include "plugin/refresh.h"
#include "verdict/read_verdict.h"
#include "verdict/wording.h"

namespace {

constexpr int kUnknown = 3;

// Says UNKNOWN and why, as the one status line; the plugin's end.
[[noreturn]] void unknown(std::string_view why) {
  (void)core::writeAll(STDOUT_FILENO, "RESTART_VERDICT UNKNOWN - " +
                                          core::oneLine(why, core::width::kLongLine) + "\n");
  _exit(kUnknown);
}

[[noreturn]] void outOfMemory() { unknown("out of memory"); }

// The command line, or UNKNOWN and why; one the plugin cannot read at all
// also gets the usage whole on standard error (in long output a '|' would
// start performance data).
plugin::Options options(int argc, char** argv) {
  plugin::Options o;
  std::optional<plugin::BadOptions> bad = plugin::parseOptions(argc, argv, o);
  if (!bad) return o;
  if (!bad->usage) unknown(bad->why);
  (void)core::writeAll(STDERR_FILENO, plugin::usage() + "\n");
  unknown(bad->why + " (check_restart_verdict -h shows the usage)");
}

// The published run, or UNKNOWN and why; for the banner, a line that none
// is published yet.
plugin::Run publishedRun(const plugin::Options& o) {
  plugin::Run run;
  plugin::Found found = plugin::openRun(o.state, run);
  if (found != plugin::Found::run && o.mode == plugin::Mode::banner) {
    (void)core::writeAll(
        STDOUT_FILENO, "\nRestart verdict: none published yet (run " RESTART_VERDICT_CHECK ").\n");
    _exit(0);
  }
  switch (found) {
    case plugin::Found::nothing:
      unknown("no verdict published in " + o.state + " (has restart-verdict-check run?)");
    case plugin::Found::damaged:
      unknown(o.state + "/status is damaged");
    case plugin::Found::denied:
      unknown("the verdict in " + o.state +
              " is not this user's to read (STATE_GROUP gives it to a group: add this user to "
              "it)");
    case plugin::Found::run:
      break;
  }
  return run;
}

// The status line and its long output (the details, verdict.json, or none).
int statusLine(const plugin::Options& o, const plugin::Run& run, const verdict::Reading& r) {
  std::string line = std::string("RESTART_VERDICT ") + verdict::statusWord(r.status) + " - " +
                     core::oneLine(r.summary, core::width::kLongLine) + " | " +
                     core::oneLine(run.published.perfdata, core::width::kLine) + "\n";
  std::string more;
  const char* longOutput = o.mode == plugin::Mode::json    ? "verdict.json"
                           : o.mode == plugin::Mode::plan  ? "plan"
                           : o.mode == plugin::Mode::fleet ? "fleet"
                                                           : "details";
  // A run published before the fleet's records were has none to give: the
  // fleet then says it cannot tell.
  bool none = o.mode == plugin::Mode::brief;
  if (!none && !plugin::readLong(run.dir.get(), longOutput, more) &&
      !(o.mode == plugin::Mode::fleet && errno == ENOENT)) {
    std::string what = "cannot read " + o.state + "/current/" + longOutput;
    unknown(errno == EINVAL ? what + ": not a regular file" : core::errorText(what, errno));
  }
  // A plugin that cannot say its verdict has none to give: UNKNOWN.
  if (!core::writeAll(STDOUT_FILENO, line + more)) return kUnknown;
  return static_cast<int>(r.status);
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  // -h and -V as well, as monitoring plugins answer them. A usage is not a
  // status line: it keeps its '|'.
  if (argc == 2 && std::string_view(argv[1]) == "-h") argv[1] = const_cast<char*>("--help");
  if (argc == 2 && std::string_view(argv[1]) == "-V") argv[1] = const_cast<char*>("--version");
  core::answerHelpOrVersion(argc, argv, "check_restart_verdict", plugin::usage(),
                            "check_restart_verdict(1)");
  plugin::Options o = options(argc, argv);
  if (o.refresh) {
    std::int64_t asked = core::wallSeconds();  // the producer's clock
    if (std::string why = plugin::refresh(o.state, asked); !why.empty()) {
      unknown("refresh failed: " + why);
    }
    o.limits.since = asked;
  }
  plugin::Run run = publishedRun(o);
  std::int64_t now = core::wallSeconds();
  bool switchedOff = core::systemdRuns() && core::serviceMasked();
  verdict::Reading reading =
      verdict::readVerdict(run.published, o.limits, plugin::lastAttempt(o.state), now, switchedOff);
  if (o.mode == plugin::Mode::banner) {
    (void)core::writeAll(STDOUT_FILENO, plugin::bannerFor(run, reading, now));
    return 0;
  }
  return statusLine(o, run, reading);
}
