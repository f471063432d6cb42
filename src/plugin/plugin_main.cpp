// check_restart_verdict: the monitoring plugin (Nagios, Icinga, Zabbix,
// Checkmk, Sensu) and login banner for the restart verdict that
// restart-verdict-check published. Runs as any user: it only reads the
// world-readable state, all from the one run that `current` names, and
// judges it as every reader does (readVerdict): how old it is, whether the
// clock went back, whether a later check failed without publishing.
//
//   check_restart_verdict [-b | -j | -m] [-r] [-a MAX_AGE] [-n SINCE]
//                         [-w RESTART_AGE] [-c REBOOT_AGE] [-d STATE_DIR]
//
// -r runs the producer first, for the fleet's refresh: as root directly,
// else through `sudo -n`, which a sudo rule must allow.
//
// Exit status: 0 OK all clear, 1 WARNING restarts pending, 2 CRITICAL reboot
// pending, 3 UNKNOWN (the check failed, the report was not understood, the
// verdict is missing, stale or dated ahead of the clock, or this plugin could
// not write its output). With -m, the login banner: 0, and nothing printed
// when all is clear.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child.h"
#include "core/clock.h"
#include "core/each_line.h"
#include "core/file_io.h"
#include "core/parse_int.h"
#include "core/paths.h"
#include "core/program.h"
#include "core/terminal_text.h"
#include "verdict/read_verdict.h"
#include "verdict/wording.h"
#include "verdict/write_facts.h"

namespace {

using verdict::Status;

constexpr int kUnknown = 3;
constexpr char kUsage[] =
    "usage: check_restart_verdict [-b | -j | -m] [-r] [-a MAX_AGE] [-n SINCE] [-w RESTART_AGE] "
    "[-c REBOOT_AGE] [-d STATE_DIR]";
// What each file may hold, at most: the producer writes far less; more is
// not the producer's, and a reader must not hang on it.
constexpr std::size_t kMaxStatus = 64 << 10;
constexpr std::size_t kMaxBanner = 64 << 10;
constexpr std::size_t kMaxAttempt = 16 << 10;
constexpr std::size_t kMaxLongOutput = 16 << 20;
// The banner the producer writes: a blank line and its summary, at most
// verdict::kBannerLines items, and the count of the rest. A longer one is
// not the producer's, and is shown no further.
constexpr std::size_t kBannerShown = 2 + verdict::kBannerLines + 1;

enum class Mode { plugin, brief, json, banner };

struct Options {
  Mode mode = Mode::plugin;
  bool refresh = false;
  std::string state;
  verdict::ReadLimits limits;
};

// Says UNKNOWN and why, as the one status line; the plugin's end.
[[noreturn]] void unknown(std::string_view why) {
  core::writeAll(STDOUT_FILENO, "RESTART_VERDICT UNKNOWN - " + core::oneLine(why, 4096) + "\n");
  _exit(kUnknown);
}

[[noreturn]] void outOfMemory() { unknown("out of memory"); }

// A command line this plugin cannot read: UNKNOWN, and the usage whole on
// standard error (in long output a '|' would start performance data).
[[noreturn]] void badUsage(std::string_view why) {
  core::writeAll(STDERR_FILENO, std::string(kUsage) + "\n");
  unknown(std::string(why) + " (check_restart_verdict -h shows the usage)");
}

// Below 10^18, so that no sum of times overflows.
std::optional<std::int64_t> seconds(std::string_view text) {
  return core::parseInt<std::int64_t>(text, {0, 999'999'999'999'999'999});
}

// "" leaves the default; anything else must be whole seconds.
void takeSeconds(std::string_view text, const char* what, std::optional<std::int64_t>& into) {
  if (text.empty()) return;
  into = seconds(text);
  if (!into) unknown(std::string(what) + ", not '" + std::string(text) + "'");
}

Options parseOptions(int argc, char** argv) {
  Options o;
  o.state = core::stateDir();
  std::optional<std::int64_t> restartAge = 0, rebootAge = 0;
  int modes = 0;
  opterr = 0;
  for (int opt; (opt = getopt(argc, argv, "+a:bc:d:jmn:rw:")) != -1;) {
    switch (opt) {
      case 'r':
        o.refresh = true;
        break;
      case 'a':
        takeSeconds(optarg, "-a wants seconds", o.limits.maxAge);
        break;
      case 'n':
        takeSeconds(optarg, "-n wants seconds since the epoch", o.limits.since);
        break;
      case 'w':
        restartAge = seconds(optarg);
        if (!restartAge) unknown("-w wants seconds, not '" + std::string(optarg) + "'");
        break;
      case 'c':
        rebootAge = seconds(optarg);
        if (!rebootAge) unknown("-c wants seconds, not '" + std::string(optarg) + "'");
        break;
      case 'd':
        o.state = optarg;
        break;
      case 'b':
        o.mode = Mode::brief, ++modes;
        break;
      case 'j':
        o.mode = Mode::json, ++modes;
        break;
      case 'm':
        o.mode = Mode::banner, ++modes;
        break;
      default:
        badUsage("unknown option or missing value");
    }
  }
  if (optind != argc) badUsage("unexpected argument '" + std::string(argv[optind]) + "'");
  if (modes > 1) badUsage("-b, -j and -m are one of a kind: give one");
  o.limits.restartAge = *restartAge;
  o.limits.rebootAge = *rebootAge;
  return o;
}

// The published run, as `current` names it when it is opened: every file
// read below comes from that one run.
struct Run {
  core::Fd dir;
  verdict::Published published;
};

enum class Found { nothing, denied, damaged, run };

Found openRun(const std::string& state, Run& run) {
  run.dir = core::Fd(open((state + "/current").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string text;
  if (!run.dir) return errno == EACCES ? Found::denied : Found::nothing;
  if (!core::readRegularFile(run.dir.get(), "status", text, kMaxStatus)) {
    // Too large, or not a plain file: not what the producer writes.
    return errno == EFBIG || errno == EINVAL ? Found::damaged : Found::nothing;
  }
  return verdict::parseStatus(text, run.published) ? Found::run : Found::damaged;
}

// How the last check went, if the producer could note it for this state.
std::optional<verdict::Attempt> lastAttempt(const std::string& state) {
  std::string path = core::runtimeDir();
  std::string text;
  verdict::Attempt attempt;
  if (!core::readRegularFile(AT_FDCWD, path + "/attempt", text, kMaxAttempt) ||
      !verdict::parseAttempt(text, attempt) || !core::samePlace(attempt.stateDir, state)) {
    return std::nullopt;
  }
  return attempt;
}

// Up to `max` bytes of a file of the run, with a last line saying so when
// there was more: long output can be large, but never without bound.
bool readLong(int dir, const char* name, std::string& text) {
  if (core::readRegularFile(dir, name, text, kMaxLongOutput)) return true;
  if (errno != EFBIG) return false;
  text += "\n... (cut at " + std::to_string(kMaxLongOutput >> 20) + " MiB)\n";
  return true;
}

// The login banner: the text the producer left ready, and what the reading
// adds; nothing at all when all is clear.
int banner(const Run& run, const verdict::Reading& reading, std::int64_t now) {
  if (reading.status == Status::ok) return 0;
  std::string text, out;
  std::size_t lines = 0;
  // A banner longer than the bound is shown as far as it goes.
  if (!core::readRegularFile(run.dir.get(), "banner", text, kMaxBanner) && errno != EFBIG) {
    text.clear();
  }
  // Its heading (a blank line and the summary) worded anew, with the ages
  // as of this login; the items as the producer listed them.
  const verdict::Published& p = run.published;
  out = p.worded ? verdict::bannerHeading(p.verdict, now)
                 : "\nRestart verdict (checked " + verdict::utcTime(p.verdict.checkedAt) +
                       "): " + core::terminalLine(p.summary, 4096) + "\n";
  core::forEachLine(text, [&](std::string_view line) {
    if (lines >= 2 && lines < kBannerShown) out += core::terminalLine(line, 1024) + "\n";
    ++lines;
  });
  for (const auto& [doubt, words] : reading.doubts) {
    switch (doubt) {
      case verdict::Doubt::stale:
        out += "The verdict is stale: no check since then.\n";
        break;
      case verdict::Doubt::clockBack:
        out += "The clock went back: that check is dated ahead of this host's clock.\n";
        break;
      case verdict::Doubt::attemptFailed:
        out += "A later check could not be published: " + core::terminalLine(words, 1024) + "\n";
        break;
      case verdict::Doubt::unfinished:
        out += "The last check did not finish: " + core::terminalLine(words, 1024) + "\n";
        break;
      case verdict::Doubt::notRefreshed:
        break;
    }
  }
  core::writeAll(STDOUT_FILENO, out);
  return 0;
}

// A check first, judged by its own outcome, never by the clock: the producer
// says nothing on standard error when it has checked and published, so
// whatever it (or sudo) says there is this refresh's failure, even when
// another check published in the same second. The verdict read after must
// still be no older than the refresh (a producer that was killed says
// nothing).
void refresh(Options& o) {
  std::int64_t now = core::wallSeconds();  // the producer's clock
  std::string producer = RESTART_VERDICT_CHECK;
  // Installed as a package or from source, the producer is beside this
  // plugin's install: the one of this plugin's own version.
  if (char* self = realpath("/proc/self/exe", nullptr)) {
    std::string dir(self);
    free(self);
    std::string beside = dir.substr(0, dir.rfind('/') + 1) + RESTART_VERDICT_CHECK_FROM_PLUGIN;
    if (char* real = realpath(beside.c_str(), nullptr)) {
      producer = real;
      free(real);
    }
  }
  std::vector<const char*> argv{producer.c_str()};
  // As root, the producer is run as root's shell would run it, with root's
  // own RESTART_VERDICT_* settings (where the state is kept, say); sudo
  // passes none of them on.
  std::vector<std::string> settings;
  if (geteuid() != 0) {
    argv.insert(argv.begin(), {"/usr/bin/sudo", "-n"});
  } else {
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("RESTART_VERDICT_", 0) == 0) settings.emplace_back(*e);
    }
  }
  std::string said;
  core::runQuietly(argv, said, settings);
  if (!said.empty()) unknown("refresh failed: " + said);
  o.limits.since = now;
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  // -h and -V as well, as monitoring plugins answer them. A usage is not a
  // status line: it keeps its '|'.
  if (argc == 2 && std::string_view(argv[1]) == "-h") argv[1] = const_cast<char*>("--help");
  if (argc == 2 && std::string_view(argv[1]) == "-V") argv[1] = const_cast<char*>("--version");
  core::answerHelpOrVersion(argc, argv, "check_restart_verdict", kUsage,
                            "check_restart_verdict(1)");
  Options o = parseOptions(argc, argv);
  if (o.refresh) refresh(o);
  Run run;
  Found found = openRun(o.state, run);
  if (found != Found::run && o.mode == Mode::banner) {
    core::writeAll(STDOUT_FILENO,
                   "\nRestart verdict: none published yet (run " RESTART_VERDICT_CHECK ").\n");
    return 0;
  }
  if (found == Found::nothing) {
    unknown("no verdict published in " + o.state + " (has restart-verdict-check run?)");
  }
  if (found == Found::damaged) unknown(o.state + "/status is damaged");
  if (found == Found::denied) {
    unknown("the verdict in " + o.state +
            " is not this user's to read (STATE_GROUP gives it to a group: add this user to it)");
  }
  std::int64_t now = core::wallSeconds();
  verdict::Reading reading =
      verdict::readVerdict(run.published, o.limits, lastAttempt(o.state), now);
  if (o.mode == Mode::banner) return banner(run, reading, now);

  std::string line = std::string("RESTART_VERDICT ") + verdict::statusWord(reading.status) + " - " +
                     core::oneLine(reading.summary, 4096) + " | " +
                     core::oneLine(run.published.perfdata, 1024) + "\n";
  std::string more;
  const char* longOutput = o.mode == Mode::json ? "verdict.json" : "details";
  if (o.mode != Mode::brief && !readLong(run.dir.get(), longOutput, more)) {
    std::string what = "cannot read " + o.state + "/current/" + longOutput;
    unknown(errno == EINVAL ? what + ": not a regular file" : core::errorText(what, errno));
  }
  // A plugin that cannot say its verdict has none to give: UNKNOWN.
  if (!core::writeAll(STDOUT_FILENO, line + more)) return kUnknown;
  return static_cast<int>(reading.status);
}
