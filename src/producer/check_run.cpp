#include "producer/check_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/check_requests.h"
#include "core/clock.h"
#include "core/std_streams.h"
#include "core/terminal_text.h"
#include "producer/apt_run.h"
#include "producer/failure.h"
#include "producer/publish_state.h"
#include "producer/reboot_marker.h"
#include "producer/safe_files.h"
#include "producer/state_lock.h"
#include "verdict/judge_facts.h"
#include "verdict/pending_since.h"
#include "verdict/plan.h"
#include "verdict/report_in_memory.h"
#include "verdict/state_files.h"
#include "verdict/wording.h"
#include "verdict/write_facts.h"

namespace producer {

namespace {

using core::Fd;

void say(std::string_view text) { core::sayOnStderr("restart-verdict-check", text); }

// One check, from its settings to what it publishes.
struct Check {
  std::int64_t now = 0;
  std::int64_t endsAt = 0;  // the monotonic clock's ms by which its waits and runs are done
  Config config;
  Failure settingsRefused;  // needrestart does not run
  Fd runtime;
  Failure noRuntime;  // the attempt cannot be noted, nor the metrics held
  Fd state, lock;
  Failure stateUnusable;  // the state cannot be published in; needrestart still runs,
                          // for the printed verdict and the metrics
  LastGood last;
  bool good = false;  // needrestart gave a whole report
  std::string report;
  std::string said;  // needrestart's reasons (-v), on its standard error
  bool saidCut = false;
  std::string verdictText;  // the filter's output for the report
  verdict::Facts facts;
  RunFiles files;
  verdict::RunInfo run;  // run.error: everything that failed, joined
  verdict::Verdict verdict;
  std::optional<bool> rebootMarker;  // whether to mark a reboot; none: leave it as it is
  Access access;                     // who may read what it publishes
  std::uint64_t requestsSeen = 0;    // the requests for a check it answers
  bool answered = false;             // another check answered its request: nothing to do
};

void failed(Check& c, const Failure& why) {
  if (!why) return;
  c.run.error = c.run.error.empty() ? why.why() : c.run.error + "; " + why.why();
  c.verdict.error = c.run.error;
  c.verdict.status = verdict::Status::unknown;
}

// Whole seconds of the check's time that are left, less `keep`.
std::int64_t secondsLeft(const Check& c, std::int64_t keep = 0) {
  return std::max<std::int64_t>(0, (c.endsAt - core::monotonicMs()) / 1000 - keep);
}

// The runtime directory, with what the last check held taken away (so that
// the last step never publishes it as this check's), and this check noted
// as begun: a reader that finds it still running past its end knows that
// it was killed.
void beginInRuntime(const Paths& paths, Check& c) {
  if (c.noRuntime) return;
  forgetHeldMetrics(c.runtime.get());
  verdict::Attempt attempt = readAttempt(c.runtime.get()).value_or(verdict::Attempt{});
  attempt.stateDir = paths.state;
  attempt.runningSince = c.now;
  attempt.runningUntil = c.now + kCheckLimit;
  (void)noteAttempt(c.runtime.get(), verdict::attemptText(attempt));  // said again at the end
}

// The state, locked. False when another check holds it: that one publishes.
// Any other failure is this run's, published with the rest.
bool openState(const Paths& paths, Check& c, std::int64_t keep) {
  c.stateUnusable = openOwnDirectory(paths.state, true, c.state);
  if (!c.stateUnusable) {
    bool busy = false;
    std::int64_t wait = std::min(c.config.timeout + 60, secondsLeft(c, keep));
    c.stateUnusable = takeLock(c.state.get(), wait, c.lock, busy);
    if (busy) {
      say(c.stateUnusable.why());
      return false;
    }
  }
  // What a good check published is still worth keeping, even when this run
  // cannot write beside it.
  if (c.state) c.last = readLastGood(c.state.get());
  failed(c, c.stateUnusable);
  return true;
}

// needrestart's own settings with its interpreter scan off, for the run a
// user's process made run past its time: one crafted script can keep that
// scan going as long as it likes, and so take the host's verdict away. The
// file is Perl, which needrestart evaluates as it does its own settings.
std::string withoutInterpreters(const std::string& settings) {
  std::string quoted;
  for (char ch : settings) {
    if (ch == '\'' || ch == '\\') quoted += '\\';
    quoted += ch;
  }
  return "# Written by restart-verdict-check: needrestart's own settings, then its interpreter\n"
         "# scan off, for a run after one that a user's process made run past its time.\n"
         "{\n"
         "  my $file = '" +
         quoted +
         "';\n"
         "  local $/;\n"
         "  open(my $fh, '<', $file) or die \"ERROR: Could not read config file '$file': $!\\n\";\n"
         "  my $settings = <$fh>;\n"
         "  close($fh);\n"
         "  eval $settings;\n"
         "  die \"Error parsing $file: $@\" if $@;\n"
         "}\n"
         "$nrconf{interpscan} = 0;\n";
}

// One run of needrestart into `report`, kept in memory, so that a full disk
// still leaves a verdict to publish elsewhere and to print.
NeedrestartRun runInMemory(const Paths& paths, const std::vector<std::string>& args,
                           std::int64_t timeout, std::string& report) {
  report.clear();
  Fd memory(memfd_create("needrestart-report", MFD_CLOEXEC));
  if (!memory) {
    NeedrestartRun run;
    run.failure = Failure(core::errorText("cannot run needrestart", errno));
    return run;
  }
  NeedrestartRun run = runNeedrestart(paths.needrestart, args, timeout, memory.get());
  if (!run.failure &&
      (lseek(memory.get(), 0, SEEK_SET) != 0 || !core::readAll(memory.get(), report))) {
    run.failure = Failure(core::errorText("cannot read needrestart's report", errno));
  }
  return run;
}

// needrestart's report, and when its interpreter scan runs out of time, the
// report without it: what could be checked, with what could not be said.
NeedrestartRun takeRun(const Paths& paths, Check& c) {
  // Its reasons, which name the outdated processes and their items.
  std::vector<std::string> args{"-v"};
  args.insert(args.end(), c.config.needrestartOpts.begin(), c.config.needrestartOpts.end());
  NeedrestartRun run =
      runInMemory(paths, args, std::min(c.config.timeout, secondsLeft(c, kKillAfter)), c.report);
  if (!run.timedOut || c.noRuntime || secondsLeft(c, kKillAfter) == 0) return run;
  Failure written = replaceFile(c.runtime.get(), "needrestart.conf", ".needrestart.conf.",
                                withoutInterpreters(paths.needrestartConf));
  if (written) {
    run.failure = Failure(run.failure.why() + "; " + written.why());
    return run;
  }
  std::string timedOut = run.failure.why();
  args.insert(args.begin(), {"-c", paths.runtime + "/needrestart.conf"});
  NeedrestartRun second =
      runInMemory(paths, args, std::min(c.config.timeout, secondsLeft(c, kKillAfter)), c.report);
  if (second.failure) {
    second.failure = Failure(timedOut + "; without its interpreter scan, " + second.failure.why());
  } else {
    c.run.interpretersUnchecked = timedOut;
  }
  return second;
}

void takeReport(const Paths& paths, const Mode& mode, Check& c) {
  if (c.settingsRefused) return;
  if (!mode.failure.empty()) {
    failed(c, Failure(mode.failure));
    return;
  }
  c.now = core::wallSeconds();
  NeedrestartRun run = takeRun(paths, c);
  Failure why = std::move(run.failure);
  c.said = std::move(run.said);
  c.saidCut = run.saidCut;
  if (!why && !mode.leaveOut.empty()) c.report = withoutService(c.report, mode.leaveOut);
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

// The machines systemd-machined runs, by their names in its runtime
// directory (a host without it has none); bounded.
constexpr std::size_t kMaxMachines = 4096;
std::set<std::string> machines(const std::string& dir) {
  std::set<std::string> names;
  core::Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return names;
  for (const std::string& name : directoryEntries(fd.get())) {
    if (names.size() == kMaxMachines) break;
    if (name.rfind("unit:", 0) != 0 && name[0] != '.') names.insert(name);
  }
  return names;
}

// The verdict of this run: of its report when it had one, else of the last
// good report, with how long each item has been pending; and what it asks
// of the reboot marker.
void judge(const Paths& paths, Check& c) {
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
  c.run = verdict::RunInfo{c.now, c.files.lastSuccessAt,      c.run.error, c.config.staleAfter,
                           since, c.run.interpretersUnchecked};
  c.verdict = verdict::judgeFacts(c.facts, c.run);
  // Why, anew for a report of its own; a failed check keeps the last's.
  if (c.good) {
    explain(c.verdict, c.said, c.saidCut, paths.explain);
  } else {
    verdict::readWhy(c.last.why, c.verdict);
  }
  verdict::noteSecurityHold(c.verdict);
  c.verdict.plan = verdict::planOf(c.verdict, {c.config.unsafeRestarts, machines(paths.machines)});
  c.files.why = verdict::whyText(c.verdict);
  // The marker follows the report (its parts, not the run's failures), and
  // only a report of this check's own.
  if (c.good) c.rebootMarker = markerWanted(c.config.rebootMarker, c.verdict);
}

// Where the metrics go: where the settings say; where they went before
// when the settings were refused (the failure belongs where readers look).
std::string metricsDir(const Check& c) {
  if (c.settingsRefused && c.state) {
    if (std::optional<MetricsHome> home = readMetricsHome(c.state.get())) return home->dir;
  }
  return c.config.metricsDir;
}

// The metrics: into their directory, or held in the runtime directory for
// the service's unsandboxed step, which alone may write where another user
// owns the directory, or in /run.
Failure sendMetricsNow(const Check& c, bool hold) {
  std::string text = verdict::factsProm(c.verdict);
  if (hold) {
    if (c.noRuntime) return Failure("cannot hold the metrics: no runtime directory");
    return holdMetrics(c.runtime.get(), text);
  }
  if (!c.state) {
    std::string dir = metricsDir(c);
    return dir.empty() ? Failure() : publishMetrics(dir, text);
  }
  return sendMetrics(c.state.get(), metricsDir(c), text);
}

Failure publishState(const Paths& paths, Check& c) {
  c.files.json = verdict::factsJson(c.verdict);
  c.files.zabbix = verdict::zabbixJson(c.verdict);
  c.files.status = verdict::statusFileText(c.verdict);
  c.files.banner = verdict::bannerText(c.verdict);
  c.files.details = verdict::detailsText(c.files.verdict, c.verdict);
  c.files.plan = verdict::planText(c.verdict);
  c.files.fleet = verdict::fleetRecords(c.verdict);
  std::string runName = "run-" + std::to_string(c.now) + "-" + std::to_string(getpid());
  Failure why = publishRun(c.state.get(), runName, c.files, c.access);
  if (why) {
    removeTree(c.state.get(), runName);
    return why.within("cannot publish in " + paths.state);
  }
  removeLeftovers(c.state.get(), runName, c.last.dir);
  return {};
}

// Everything, each where it can still go: the metrics first, so that the
// state can say whether they got out; the state; and how this attempt went,
// outside the state, so that readers learn of a state that could not be
// written.
void publish(const Paths& paths, Check& c, bool hold) {
  failed(c, sendMetricsNow(c, hold));
  if (!c.stateUnusable) {
    if (Failure why = publishState(paths, c)) {
      failed(c, why);
      failed(c, sendMetricsNow(c, hold));  // now with the failure
    }
  }
  // The reboot marker, where it may be written now; else the service's
  // unsandboxed step applies what the attempt says.
  if (c.rebootMarker && !hold && !c.noRuntime) {
    failed(c, applyRebootMarker(paths.rebootDir, c.runtime.get(), *c.rebootMarker));
  }
  verdict::Attempt attempt;
  attempt.at = c.now;
  attempt.ok = c.run.error.empty();
  attempt.error = c.run.error;
  attempt.stateDir = paths.state;
  attempt.rebootMarker = c.rebootMarker;
  attempt.requestsSeen = c.requestsSeen;
  attempt.pid = getpid();
  attempt.parent = getppid();
  // Outside the service's sandbox, STATE_GROUP is given what was published
  // at once; in it, by the service's last step, which may.
  if (!hold && c.state) {
    failed(c, applyAccess(c.state.get(), c.noRuntime ? -1 : c.runtime.get(), c.access));
    attempt.ok = c.run.error.empty();
    attempt.error = c.run.error;
  }
  failed(c, c.noRuntime
                ? c.noRuntime
                : noteAttempt(c.runtime.get(), verdict::attemptText(attempt), c.access.fileMode));
  if (!hold && c.access.group && !c.noRuntime) {
    if (fchownat(c.runtime.get(), "attempt", 0, *c.access.group, AT_SYMLINK_NOFOLLOW) != 0) {
      say(core::errorText("cannot give the attempt record to STATE_GROUP", errno));
    }
  }
}

// Prints the verdict; the exit status. The service's goes to the journal,
// which keeps at most so many lines a unit (and then drops the rest without
// a word): its summary, and its lines as the plugin's long output bounds
// them, with the count of the rest.
int answer(const Check& c, bool toJournal) {
  if (!c.run.error.empty()) say(c.run.error + "; the last good verdict stays published");
  std::string text = toJournal ? "Restart verdict: " + verdict::summaryOf(c.verdict, c.now) + "\n" +
                                     verdict::detailsText(c.files.verdict, c.verdict)
                               : core::terminalLines(c.files.verdict);
  bool written = core::writeAll(STDOUT_FILENO, text);
  if (!c.run.error.empty()) return kUnknown;
  // The verdict is published either way; a caller who lost it must know.
  if (!written || (close(STDOUT_FILENO) != 0 && errno != EBADF)) {
    say(core::errorText("write error", errno));
    return kUnknown;
  }
  return static_cast<int>(c.verdict.status);
}

// A burst of requests (dpkg -i run package after package, logins and
// logouts) settles before a check scans: it waits while one came in the
// last kSettleMs, for kMaxSettleMs at most (then it scans, and once more
// after, for what came meanwhile). A check nothing asked for just now, the
// timer's, waits for nothing.
constexpr std::int64_t kSettleMs = 5000;
constexpr std::int64_t kMaxSettleMs = 45000;

void settle(const Check& c, std::int64_t keep) {
  if (c.noRuntime) return;
  std::int64_t until = core::monotonicMs() + kMaxSettleMs;
  for (;;) {
    std::int64_t now = core::monotonicMs();
    std::int64_t quiet = now - core::readRequests(c.runtime.get()).lastMs;
    if (quiet >= kSettleMs || now >= until || secondsLeft(c, keep) == 0) return;
    core::pauseMs(std::min(kSettleMs - quiet, until - now));
  }
}

// One check, to its publication. False when another check held the state
// for longer than it could wait: that one publishes.
bool checkOnce(const Paths& paths, const Mode& mode, Fd& queued, Check& c) {
  c.now = core::wallSeconds();
  c.settingsRefused = readSettings(paths.config, c.config);
  failed(c, c.settingsRefused);
  failed(c, accessFor(c.config.stateGroup, c.access));
  c.noRuntime = openOwnDirectory(paths.runtime, true, c.runtime);
  // needrestart keeps its own time whatever the waits before it take.
  std::int64_t keep =
      c.settingsRefused || !mode.failure.empty() ? 0 : c.config.timeout + kKillAfter;
  // apt runs dpkg several times and its hook asks for a check after each: a
  // check taken while apt works would name the upgrade's own processes. It
  // waits before it locks the state, so that a check inside the apt run
  // (see --refresh) never waits for one that waits for apt.
  if (keep != 0 && !mode.inAptRun) {
    waitForApt(paths.dpkgLock, std::min(c.config.timeout, secondsLeft(c, keep)));
    settle(c, keep);
  }
  if (!openState(paths, c, keep)) return false;
  queued = Fd();  // this run no longer waits: the next may queue
  if (mode.forRequests && !c.noRuntime) {
    std::optional<verdict::Attempt> last = readAttempt(c.runtime.get());
    if (last && last->requestsSeen >= core::readRequests(c.runtime.get()).count) {
      c.answered = true;  // the check before this one began after the request
      return true;
    }
  }
  beginInRuntime(paths, c);
  if (!c.noRuntime) c.requestsSeen = core::readRequests(c.runtime.get()).count;
  takeReport(paths, mode, c);
  judge(paths, c);
  publish(paths, c, mode.holdMetrics);
  return true;
}

}  // namespace

int runCheck(const Paths& paths, const Mode& mode, Fd queued) {
  std::int64_t endsAt = core::monotonicMs() + kCheckLimit * 1000;
  for (;;) {
    Check c;
    c.endsAt = endsAt;
    if (!checkOnce(paths, mode, queued, c)) return kUnknown;
    if (c.answered) return 0;
    // The service's check, asked for again while it scanned: once more,
    // while there is time. (Elsewhere a check asked for meanwhile queues.)
    bool again = mode.holdMetrics && mode.failure.empty() && !mode.inAptRun && !c.noRuntime &&
                 core::readRequests(c.runtime.get()).count != c.requestsSeen &&
                 secondsLeft(c, c.config.timeout + kKillAfter) > 0;
    if (!again) return answer(c, mode.holdMetrics);
  }
}

}  // namespace producer
