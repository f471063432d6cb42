// restart-verdict-check: the one producer of a host's restart verdict.
//
// Runs needrestart once, in list-only batch mode (it never restarts
// anything), under a time limit, and publishes the result for every reader in
// one step: the raw report, the verdict (the filter's output), verdict.json,
// the status file and banner of the shell readers, and restart_verdict.prom
// for Prometheus. Prints the verdict and exits with the monitoring-plugins
// status: 0 all clear, 1 restarts pending, 2 reboot pending, 3 unknown. Any
// failure is 3, published with its reason beside the last good verdict.
//
//   restart-verdict-check             check now
//   restart-verdict-check --refresh   have a check run soon, print nothing
//   restart-verdict-check --withdraw  remove the published metrics
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "config.h"
#include "escape.h"
#include "facts.h"
#include "judge_facts.h"
#include "pending_since.h"
#include "publish_state.h"
#include "report_in_memory.h"
#include "run_needrestart.h"
#include "safe_files.h"
#include "write_facts.h"

namespace {

constexpr int kUnknown = 3;
constexpr char kUsage[] = "usage: restart-verdict-check [--refresh | --withdraw]";
constexpr char kDefaultMetricsDir[] = "/var/lib/prometheus/node-exporter";
constexpr std::size_t kMaxConfigSize = 1 << 20;

// Where things are; the environment may move them, for tests and for hosts
// that keep state elsewhere.
struct Paths {
  std::string state, config, systemd, dpkgLock;
};

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// To standard error, which the journal or cron keeps; safe for a terminal.
void say(std::string_view text) {
  verdict::writeAll(STDERR_FILENO, "restart-verdict-check: " + verdict::terminalLine(text, 4096) + "\n");
}

[[noreturn]] void outOfMemory() {
  say("out of memory");
  _exit(kUnknown);
}

std::string joined(const std::string& a, const std::string& b) {
  return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The settings; a missing file means the defaults. Returns why the file
// cannot be taken, which the run publishes as its failure.
std::string readConfig(const std::string& file, verdict::Config& config) {
  verdict::Fd fd(open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  std::string why;
  if (!fd) {
    if (errno != ENOENT) why = verdict::failure("cannot read " + file, errno);
  } else if (std::string text; !verdict::readAll(fd.get(), text, kMaxConfigSize)) {
    why = errno == EFBIG ? file + " is too large" : verdict::failure("cannot read " + file, errno);
  } else {
    why = verdict::parseConfig(text, file, config);
  }
  if (!config.metricsDirSet && isDirectory(kDefaultMetricsDir)) {
    config.metricsDir = kDefaultMetricsDir;
  }
  return why;
}

// The lock lives in the root-only state directory with mode 0600: no other
// user can open it, so no other user can hold it.
std::string takeLock(int state, std::int64_t waitSeconds, verdict::Fd& lock) {
  lock = verdict::Fd(openat(state, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock || fchmod(lock.get(), 0600) != 0) return verdict::failure("cannot open .lock", errno);
  for (std::int64_t waited = 0; flock(lock.get(), LOCK_EX | LOCK_NB) != 0; ++waited) {
    if (errno != EWOULDBLOCK && errno != EINTR) return verdict::failure("cannot lock", errno);
    if (waited == waitSeconds * 5) {
      return "another check held the lock for over " + std::to_string(waitSeconds) + " s";
    }
    timespec pause{0, 200 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return "";
}

// Runs needrestart; the report is kept in memory, so that a full disk still
// leaves a verdict to publish elsewhere and to print.
std::string produceReport(const verdict::Config& config, std::string& report) {
  verdict::Fd memory(memfd_create("needrestart-report", MFD_CLOEXEC));
  if (!memory) return verdict::failure("cannot run needrestart", errno);
  std::string why = verdict::runNeedrestart(config.needrestartOpts, config.timeout, memory.get());
  if (why.empty() && (lseek(memory.get(), 0, SEEK_SET) != 0 || !verdict::readAll(memory.get(), report))) {
    why = verdict::failure("cannot read needrestart's report", errno);
  }
  return why;
}

// apt runs dpkg several times and its hook asks for a check after each; a
// check taken while apt (or unattended-upgrades) still works would name the
// upgrade's own processes. So the check waits while another process holds
// dpkg's frontend lock, which apt holds for its whole run: as long as
// needrestart itself may take, then it checks anyway. Only looks at the
// lock (F_OFD_GETLK on a read-only descriptor): the check never blocks apt.
void waitForApt(const std::string& lockPath, std::int64_t waitSeconds) {
  verdict::Fd fd(open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  for (std::int64_t waited = 0; waited < waitSeconds * 5; ++waited) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return;
    timespec pause{0, 200 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

std::string metricsFor(const verdict::Facts& facts, const verdict::RunInfo& run) {
  return verdict::factsProm(facts, run, verdict::judgeFacts(facts, run));
}

// The time this run checks at. Not time(2): on Linux it reads a clock that can
// lag a few milliseconds behind the one date(1) reads, and a fleet tool that
// notes `date +%s` and then runs a check must find that check no older.
std::int64_t wallClock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

int check(const Paths& paths, verdict::Fd queued) {
  std::int64_t now = wallClock();
  verdict::Config config;
  std::string error = readConfig(paths.config, config);

  verdict::Fd state, lock;
  std::string stateError = verdict::openDirectory(paths.state, true, state);
  if (stateError.empty()) stateError = verdict::checkOwnDirectory(state.get(), paths.state);
  if (stateError.empty()) {
    std::string why = takeLock(state.get(), config.timeout + 60, lock);
    if (!why.empty()) {
      // The check that holds it publishes.
      say(why);
      return kUnknown;
    }
  }
  queued = verdict::Fd();  // this run is no longer waiting: the next may queue

  verdict::LastGood last;
  if (stateError.empty()) last = verdict::readLastGood(state.get());
  std::string report;
  if (error.empty()) {
    waitForApt(paths.dpkgLock, config.timeout);
    now = wallClock();
    error = produceReport(config, report);
  }
  verdict::Facts facts;
  if (error.empty()) {
    facts = verdict::reportFacts(report);
    if (!facts.verSeen) error = "needrestart gave no complete report (no NEEDRESTART-VER line)";
  }
  verdict::RunFiles files;
  if (error.empty()) {
    files.report = std::move(report);
    files.verdict = verdict::filterReport(files.report);
    files.lastSuccessAt = now;
  } else {
    files.report = std::move(last.report);
    files.verdict = std::move(last.verdict);
    files.lastSuccessAt = last.lastSuccessAt;
    facts = verdict::reportFacts(files.report);
  }
  // A failed run keeps the times of the last good one, whose facts it shows.
  verdict::Since since = verdict::parseSince(last.since);
  if (error.empty()) {
    since = verdict::updateSince(since, facts, verdict::judgeFacts(facts, {}), now);
  }
  files.since = verdict::sinceText(since);
  verdict::RunInfo run{now, files.lastSuccessAt, error, config.staleAfter, since};
  if (!stateError.empty()) run.error = joined(run.error, stateError);

  // The metrics first, so that the state can say whether they got out.
  if (!config.metricsDir.empty()) {
    run.error = joined(run.error, verdict::publishMetrics(config.metricsDir, metricsFor(facts, run)));
  }
  if (stateError.empty()) {
    verdict::Judgement judgement = verdict::judgeFacts(facts, run);
    files.json = verdict::factsJson(facts, run, judgement);
    files.status = verdict::factsStatus(facts, run, judgement);
    files.banner = verdict::bannerText(judgement, run, files.verdict);
    files.details = verdict::detailsText(files.verdict);
    files.freshUntil = now + (run.staleAfter > 0 ? run.staleAfter : std::int64_t{100} * 366 * 86400);
    std::string runName = "run-" + std::to_string(now) + "-" + std::to_string(getpid());
    stateError = verdict::publishRun(state.get(), runName, files);
    if (stateError.empty()) {
      verdict::removeLeftovers(state.get(), runName, last.dir);
    } else {
      verdict::removeTree(state.get(), runName);
      stateError = "cannot publish in " + paths.state + ": " + stateError;
      run.error = joined(run.error, stateError);
      if (!config.metricsDir.empty()) {
        verdict::publishMetrics(config.metricsDir, metricsFor(facts, run));
      }
    }
  }

  if (!run.error.empty()) say(run.error + "; the last good verdict stays published");
  bool written = verdict::writeAll(STDOUT_FILENO, verdict::terminalLines(files.verdict));
  if (!run.error.empty()) return kUnknown;
  // The verdict is published either way; a caller who lost it must know.
  if (!written || (close(STDOUT_FILENO) != 0 && errno != EBADF)) {
    say(verdict::failure("write error", errno));
    return kUnknown;
  }
  return static_cast<int>(verdict::judgeFacts(facts, run).status);
}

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
// trigger off.
void startService() {
  pid_t pid = fork();
  if (pid == 0) {
    quietStdio();
    execlp("systemctl", "systemctl", "start", "--no-block", "--quiet",
           "restart-verdict.service", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
}

// Without systemd: a detached check, of which at most one waits while
// another runs, however many triggers come.
void startDetached(const Paths& paths) {
  pid_t pid = fork();
  if (pid != 0) {
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return;
  }
  setsid();
  if (fork() != 0) _exit(0);
  quietStdio();
  verdict::Fd state;
  if (!verdict::openDirectory(paths.state, true, state).empty() ||
      !verdict::checkOwnDirectory(state.get(), paths.state).empty()) {
    _exit(check(paths, verdict::Fd()));  // publishes why the state cannot be used
  }
  verdict::Fd queue(openat(state.get(), ".queue", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!queue || fchmod(queue.get(), 0600) != 0 || flock(queue.get(), LOCK_EX | LOCK_NB) != 0) {
    _exit(0);  // one is queued already
  }
  _exit(check(paths, std::move(queue)));
}

int withdraw(const Paths& paths) {
  verdict::Config config;
  readConfig(paths.config, config);  // a broken file must not stop a removal
  if (config.metricsDir.empty()) return 0;
  if (std::string why = verdict::withdrawMetrics(config.metricsDir); !why.empty()) {
    say(why);
    return kUnknown;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  signal(SIGPIPE, SIG_IGN);
  umask(022);
  Paths paths{envOr("RESTART_VERDICT_STATE_DIR", "/var/lib/restart-verdict"),
              envOr("RESTART_VERDICT_CONFIG", "/etc/default/restart-verdict"),
              envOr("RESTART_VERDICT_SYSTEMD", "/run/systemd/system"),
              envOr("RESTART_VERDICT_DPKG_LOCK", "/var/lib/dpkg/lock-frontend")};
  std::string_view arg = argc == 2 ? argv[1] : "";
  if (argc == 1) return check(paths, verdict::Fd());
  if (argc == 2 && arg == "--refresh") {
    if (isDirectory(paths.systemd)) {
      startService();
    } else {
      startDetached(paths);
    }
    return 0;
  }
  if (argc == 2 && arg == "--withdraw") return withdraw(paths);
  say(kUsage);
  return kUnknown;
}
