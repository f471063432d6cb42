// restart-verdict-check: the one producer of a host's restart verdict.
//
// Runs needrestart once, in list-only batch mode (it never restarts
// anything), under a time limit, and publishes the result for every reader in
// one step: the raw report, the verdict (the filter's output), verdict.json,
// the status file and banner of the readers, and restart_verdict.prom for
// Prometheus. Prints the verdict and exits with the monitoring-plugins
// status: 0 all clear, 1 restarts pending, 2 reboot pending, 3 unknown. Any
// failure is 3, published with its reason beside the last good verdict.
//
//   restart-verdict-check                    check now
//   restart-verdict-check --hold-metrics     check now, and leave the metrics
//                                            and the reboot marker for
//                                            --publish-held
//   restart-verdict-check --publish-held     publish what a check held
//   restart-verdict-check --refresh          have a check run soon, print nothing
//   restart-verdict-check --withdraw         remove the published metrics
//   restart-verdict-check --check-settings   say what the settings file refuses
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/child.h"
#include "core/clock.h"
#include "core/file_io.h"
#include "core/program.h"
#include "core/std_streams.h"
#include "core/terminal_text.h"
#include "producer/apt_run.h"
#include "producer/config.h"
#include "producer/failure.h"
#include "producer/paths.h"
#include "producer/publish_held.h"
#include "producer/publish_state.h"
#include "producer/reboot_marker.h"
#include "producer/run_needrestart.h"
#include "producer/safe_files.h"
#include "producer/start_rules.h"
#include "producer/state_lock.h"
#include "verdict/facts.h"
#include "verdict/judge_facts.h"
#include "verdict/pending_since.h"
#include "verdict/read_verdict.h"
#include "verdict/report_in_memory.h"
#include "verdict/state_files.h"
#include "verdict/write_facts.h"

namespace {

using core::Fd;
using producer::Failure;

constexpr int kUnknown = 3;
constexpr char kUsage[] =
    "usage: restart-verdict-check [--hold-metrics | --publish-held | --refresh | --withdraw | "
    "--check-settings]";
using producer::kService;
using producer::Paths;

// To standard error, which the journal or cron keeps.
void say(std::string_view text) { core::sayOnStderr("restart-verdict-check", text); }

[[noreturn]] void outOfMemory() {
  say("out of memory");
  _exit(kUnknown);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// --- The steps of a check --------------------------------------------------------

// How a check runs: as the service's sandboxed step, which leaves the
// metrics and the marker to --publish-held; and, when it runs inside an apt
// run, without waiting for it, leaving out the unit that run is in.
struct Mode {
  bool holdMetrics = false;
  bool inAptRun = false;
  std::string leaveOut;
};

// One check, from its settings to what it publishes.
struct Check {
  std::int64_t now = 0;
  producer::Config config;
  producer::Failure settingsRefused;  // needrestart does not run
  core::Fd state, lock;
  producer::Failure stateUnusable;  // the state cannot be published in; needrestart still runs,
                                    // for the printed verdict and the metrics
  producer::LastGood last;
  bool good = false;  // needrestart gave a whole report
  std::string report;
  std::string verdictText;  // the filter's output for the report
  verdict::Facts facts;
  producer::RunFiles files;
  verdict::RunInfo run;              // run.error: everything that failed, joined
  std::optional<bool> rebootMarker;  // whether to mark a reboot; none: leave it as it is
};

void failed(Check& c, const producer::Failure& why) {
  if (!why) return;
  c.run.error = c.run.error.empty() ? why.why() : c.run.error + "; " + why.why();
}

// The state, locked. False when another check holds it: that one publishes.
// Any other failure is this run's, published with the rest.
bool openState(const Paths& paths, Check& c) {
  c.stateUnusable = producer::openOwnDirectory(paths.state, true, c.state);
  if (!c.stateUnusable) {
    bool busy = false;
    c.stateUnusable = producer::takeLock(c.state.get(), c.config.timeout + 60, c.lock, busy);
    if (busy) {
      say(c.stateUnusable.why());
      return false;
    }
  }
  // What a good check published is still worth keeping, even when this run
  // cannot write beside it.
  if (c.state) c.last = producer::readLastGood(c.state.get());
  failed(c, c.stateUnusable);
  return true;
}

// Runs needrestart; the report is kept in memory, so that a full disk still
// leaves a verdict to publish elsewhere and to print.
producer::Failure runReport(const Paths& paths, const producer::Config& config,
                            std::string& report) {
  Fd memory(memfd_create("needrestart-report", MFD_CLOEXEC));
  if (!memory) return Failure(core::errorText("cannot run needrestart", errno));
  Failure why = producer::runNeedrestart(paths.needrestart, config.needrestartOpts, config.timeout,
                                         memory.get());
  if (!why && (lseek(memory.get(), 0, SEEK_SET) != 0 || !core::readAll(memory.get(), report))) {
    why = Failure(core::errorText("cannot read needrestart's report", errno));
  }
  return why;
}

void takeReport(const Paths& paths, const Mode& mode, Check& c) {
  if (c.settingsRefused) return;
  c.now = core::wallSeconds();
  producer::Failure why = runReport(paths, c.config, c.report);
  if (!why && !mode.leaveOut.empty()) c.report = producer::withoutService(c.report, mode.leaveOut);
  if (!why) {
    verdict::ReportRead read = verdict::readWholeReport(c.report);
    c.facts = std::move(read.facts);
    c.verdictText = std::move(read.verdict);
    if (!c.facts.verSeen)
      why = Failure("needrestart gave no complete report (no NEEDRESTART-VER line)");
  }
  c.good = !why;
  failed(c, why);
}

// Whether the settings ask for the reboot marker, by what is pending; none
// leaves the marker as it is. A failed check does, and so does a check that
// could not tell the kernel's or microcode's status: unknown is not clear.
std::optional<bool> rebootWanted(producer::RebootMarker marker, const verdict::Facts& facts) {
  using verdict::Part;
  Part kernel = verdict::kernelPart(facts.kSta), microcode = verdict::microcodePart(facts.ucSta);
  bool reboot = kernel == Part::reboot || microcode == Part::reboot;
  bool unclear = kernel == Part::unknown || microcode == Part::unknown;
  bool restarts = !facts.services.empty() || !facts.containers.empty() || !facts.sessions.empty();
  bool wanted = false;
  switch (marker) {
    case producer::RebootMarker::reboot:
      wanted = reboot;
      break;
    case producer::RebootMarker::restarts:
      wanted = reboot || restarts;
      break;
    case producer::RebootMarker::no:
      return false;
  }
  if (!wanted && unclear) return std::nullopt;
  return wanted;
}

// The files of this run: of its report when it had one, else of the last
// good report, with how long each item has been pending.
void judge(Check& c) {
  verdict::Since since = verdict::parseSince(c.last.since);
  if (c.good) {
    c.files.report = std::move(c.report);
    c.files.verdict = std::move(c.verdictText);
    c.files.lastSuccessAt = c.now;
    since = verdict::updateSince(since, c.facts, c.now);
  } else {
    c.files.report = std::move(c.last.report);
    c.files.verdict = std::move(c.last.verdict);
    // No time kept is later than this check: the clock may have gone back.
    if (c.last.lastSuccessAt) c.files.lastSuccessAt = std::min(*c.last.lastSuccessAt, c.now);
    c.facts = verdict::reportFacts(c.files.report);
    since = verdict::clampSince(std::move(since), c.now);
  }
  c.files.since = verdict::sinceText(since);
  c.run = verdict::RunInfo{c.now, c.files.lastSuccessAt, c.run.error, c.config.staleAfter, since};
  if (c.good) c.rebootMarker = rebootWanted(c.config.rebootMarker, c.facts);
}

std::string metricsText(const Check& c) {
  return verdict::factsProm(verdict::judgeFacts(c.facts, c.run));
}

// The metrics: into METRICS_DIR, or held in the runtime directory for the
// service's unsandboxed step, which alone may write where another user owns
// the directory, or in /run.
producer::Failure sendMetrics(const Check& c, int runtime, bool hold) {
  if (c.config.metricsDir.empty()) return {};
  if (hold) {
    if (runtime < 0) return Failure("cannot hold the metrics: no runtime directory");
    return producer::holdMetrics(runtime, metricsText(c));
  }
  return producer::publishMetrics(c.config.metricsDir, metricsText(c));
}

producer::Failure publishState(const Paths& paths, Check& c) {
  verdict::Verdict v = verdict::judgeFacts(c.facts, c.run);
  c.files.json = verdict::factsJson(v);
  c.files.zabbix = verdict::zabbixJson(v);
  c.files.status = verdict::statusFileText(v);
  c.files.banner = verdict::bannerText(v);
  c.files.details = verdict::detailsText(c.files.verdict);
  std::string runName = "run-" + std::to_string(c.now) + "-" + std::to_string(getpid());
  Failure why = producer::publishRun(c.state.get(), runName, c.files);
  if (why) {
    producer::removeTree(c.state.get(), runName);
    return why.within("cannot publish in " + paths.state);
  }
  producer::removeLeftovers(c.state.get(), runName, c.last.dir);
  return {};
}

// Everything, each where it can still go: the metrics first, so that the
// state can say whether they got out; the state; and how this attempt went,
// outside the state, so that readers learn of a state that could not be
// written.
void publish(const Paths& paths, Check& c, bool hold) {
  core::Fd runtime;
  producer::Failure noRuntime = producer::openOwnDirectory(paths.runtime, true, runtime);
  failed(c, sendMetrics(c, runtime ? runtime.get() : -1, hold));
  if (!c.stateUnusable) {
    if (Failure why = publishState(paths, c)) {
      failed(c, why);
      failed(c, sendMetrics(c, runtime ? runtime.get() : -1, hold));  // now with the failure
    }
  }
  // The reboot marker, where it may be written now; else the service's
  // unsandboxed step applies what the attempt says.
  if (c.rebootMarker && !hold && !noRuntime) {
    failed(c, producer::applyRebootMarker(paths.rebootDir, runtime.get(), *c.rebootMarker));
  }
  verdict::Attempt attempt{c.now, c.run.error.empty(), c.run.error, paths.state, c.rebootMarker};
  failed(c, noRuntime ? noRuntime
                      : producer::noteAttempt(runtime.get(), verdict::attemptText(attempt)));
}

// Prints the verdict; the exit status.
int answer(const Check& c) {
  if (!c.run.error.empty()) say(c.run.error + "; the last good verdict stays published");
  bool written = core::writeAll(STDOUT_FILENO, core::terminalLines(c.files.verdict));
  if (!c.run.error.empty()) return kUnknown;
  // The verdict is published either way; a caller who lost it must know.
  if (!written || (close(STDOUT_FILENO) != 0 && errno != EBADF)) {
    say(core::errorText("write error", errno));
    return kUnknown;
  }
  return static_cast<int>(verdict::judgeFacts(c.facts, c.run).status);
}

int check(const Paths& paths, core::Fd queued, const Mode& mode) {
  Check c;
  c.now = core::wallSeconds();
  c.settingsRefused = producer::readSettings(paths.config, c.config);
  failed(c, c.settingsRefused);
  // apt runs dpkg several times and its hook asks for a check after each: a
  // check taken while apt works would name the upgrade's own processes. It
  // waits before it locks the state, so that a check inside the apt run
  // (see refresh) never waits for one that waits for apt.
  if (!c.settingsRefused && !mode.inAptRun) producer::waitForApt(paths.dpkgLock, c.config.timeout);
  if (!openState(paths, c)) return kUnknown;
  queued = core::Fd();  // this run no longer waits: the next may queue
  takeReport(paths, mode, c);
  judge(c);
  publish(paths, c, mode.holdMetrics);
  return answer(c);
}

// --- The service's unsandboxed step ------------------------------------------------

int publishHeldStep(const Paths& paths) {
  producer::Failure why = producer::publishHeld(paths);
  if (!why) return 0;
  say(why.why());
  return kUnknown;
}

// --- Asking for a check ------------------------------------------------------------

// A background child says nothing: apt's terminal is not its own.
void quietStdio() {
  int null = open("/dev/null", O_RDWR);
  if (null < 0) return;
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (null > 2) close(null);
}

// Where systemd runs, through the service, so that its sandbox and limits
// apply, the journal has the run, and masking the service switches every
// trigger off. A restart: a start while a check runs would only join that
// check, which began before this request (before the upgrade that asks, say)
// and would publish what the host was then; a restart stops it and checks
// anew, and when none runs it is a start.
int startService(const Paths& paths) {
  if (producer::masked()) return 0;
  std::string said;
  int status = core::runQuietly(
      {paths.systemctl.c_str(), "restart", "--no-block", "--quiet", kService}, said);
  if (status == 0) return 0;
  say("cannot start " + std::string(kService) + ": " + paths.systemctl +
      (status < 0 ? " did not run" : " exited with status " + std::to_string(status)) +
      (said.empty() ? "" : ": " + said));
  return kUnknown;
}

// Without systemd: a detached check, of which at most one waits while
// another runs, however many triggers come.
int startDetached(const Paths& paths) {
  pid_t pid = fork();
  if (pid < 0) {
    say(core::errorText("cannot start a check", errno));
    return kUnknown;
  }
  if (pid != 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  setsid();
  if (fork() != 0) _exit(0);
  quietStdio();
  core::Fd state;
  if (producer::openOwnDirectory(paths.state, true, state)) {
    _exit(check(paths, Fd(), {}));  // publishes why the state cannot be used
  }
  Fd queue(openat(state.get(), ".queue", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!queue || fchmod(queue.get(), 0600) != 0 || flock(queue.get(), LOCK_EX | LOCK_NB) != 0) {
    _exit(0);  // one is queued already
  }
  _exit(check(paths, std::move(queue), {}));
}

// unattended-upgrades decides whether to reboot by the marker before its run
// ends, and a check asked for now would wait for the end: with a marker to
// keep, the hook checks at once, here, so that the restarts this run leaves
// behind are marked before it decides. The unit the run is in ends with it
// and is left out. Its verdict on standard output is nobody's.
void checkInUnattendedUpgrade(const Paths& paths) {
  producer::Config config;
  if (producer::readSettings(paths.config, config) ||
      config.rebootMarker == producer::RebootMarker::no)
    return;
  if (!producer::withinUnattendedUpgrade(getpid())) return;
  std::string cgroups;
  (void)core::readRegularFile(AT_FDCWD, "/proc/self/cgroup", cgroups, 1 << 16);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  Mode inRun;
  inRun.inAptRun = true;
  inRun.leaveOut = producer::serviceOf(cgroups);
  (void)check(paths, core::Fd(), inRun);
}

int refresh(const Paths& paths) {
  if (!producer::startsAllowed(paths.policy)) return 0;
  bool systemd = isDirectory(paths.systemd);
  if (systemd && producer::masked()) return 0;
  checkInUnattendedUpgrade(paths);
  return systemd ? startService(paths) : startDetached(paths);
}

// The package's removal: waits for a running check and holds the lock, so
// that none publishes after, then removes what readers would take for a
// live host: the metrics, and the reboot marker if this producer made it.
int withdraw(const Paths& paths) {
  producer::Config config;
  (void)producer::readSettings(paths.config, config);  // a broken file must not stop a removal
  core::Fd state, lock, runtime;
  bool busy = false;
  if (!producer::openOwnDirectory(paths.state, false, state)) {
    (void)producer::takeLock(state.get(), config.timeout + 60, lock, busy);
  }
  if (!producer::openOwnDirectory(paths.runtime, false, runtime)) {
    if (producer::Failure why = producer::applyRebootMarker(paths.rebootDir, runtime.get(), false))
      say(why.why());
    producer::forgetRuntime(runtime.get());
  }
  if (config.metricsDir.empty()) return 0;
  if (producer::Failure why = producer::withdrawMetrics(config.metricsDir)) {
    say(why.why());
    return kUnknown;
  }
  return 0;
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

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  core::answerHelpOrVersion(argc, argv, "restart-verdict-check",
                            std::string(kUsage) + "\nSettings: " + RESTART_VERDICT_SETTINGS,
                            "restart-verdict-check(8)");
  signal(SIGPIPE, SIG_IGN);
  umask(022);
  Paths paths = producer::pathsFromEnvironment();
  std::string_view arg = argc == 2 ? argv[1] : "";
  if (argc == 1) {
    // The off switch holds on every route: a check by hand, over ssh or
    // sudo (the fleet's refresh, pdsh, Ansible) as well as every trigger.
    if (isDirectory(paths.systemd) && producer::masked()) {
      say(std::string("checks are switched off on this host: ") + kService +
          " is masked (systemctl unmask " + kService + ")");
      return kUnknown;
    }
    return check(paths, core::Fd(), {});
  }
  if (argc == 2 && arg == "--hold-metrics") {
    Mode held;
    held.holdMetrics = true;
    return check(paths, core::Fd(), held);
  }
  if (argc == 2 && arg == "--publish-held") return publishHeldStep(paths);
  if (argc == 2 && arg == "--refresh") return refresh(paths);
  if (argc == 2 && arg == "--withdraw") return withdraw(paths);
  if (argc == 2 && arg == "--check-settings") return checkSettings(paths);
  say(kUsage);
  return kUnknown;
}
