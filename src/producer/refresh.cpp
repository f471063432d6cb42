#include "producer/refresh.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/check_requests.h"
#include "core/child.h"
#include "core/file_io.h"
#include "core/std_streams.h"
#include "producer/apt_run.h"
#include "producer/check_run.h"
#include "producer/config.h"
#include "producer/publish_state.h"
#include "producer/safe_files.h"
#include "producer/start_rules.h"

namespace producer {

namespace {

using core::Fd;

void say(std::string_view text) { core::sayOnStderr("restart-verdict-check", text); }

// In the runtime directory: the checks made inside the unattended-upgrades
// run now.
constexpr char kInRun[] = "in-run";
// The off switch's state when it was last followed: "off" or "on".
constexpr char kSwitch[] = "switch";

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
// trigger off. A start: while a check runs it joins that check, which sees
// the request noted before it and scans once more after; nothing is killed,
// and a burst of requests is one check.
int startService(const Paths& paths) {
  if (masked()) return 0;
  std::string said;
  int status =
      core::runQuietly({paths.systemctl.c_str(), "start", "--no-block", "--quiet", kService}, said);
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
  if (openOwnDirectory(paths.state, true, state)) {
    _exit(runCheck(paths, {}));  // publishes why the state cannot be used
  }
  Fd queue(openat(state.get(), ".queue", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!queue || fchmod(queue.get(), 0600) != 0 || flock(queue.get(), LOCK_EX | LOCK_NB) != 0) {
    _exit(0);  // one is queued already
  }
  Mode requested;
  requested.forRequests = true;
  _exit(runCheck(paths, requested, std::move(queue)));
}

// unattended-upgrades decides whether to reboot by the marker before its run
// ends, and a check asked for now would wait for the end: with a marker to
// keep, the hook checks at once, here, so that the restarts this run leaves
// behind are marked before it decides. Not at every dpkg run, though: at
// its first, and at most once more when something new may be pending and
// the marker is not made yet (inRunNote); the check after the run says the
// rest. The unit the run is in ends with it and is left out. Its verdict on
// standard output is nobody's.
void checkInUnattendedUpgrade(const Paths& paths, int runtime) {
  Config config;
  if (readSettings(paths.config, config) || config.rebootMarker == RebootMarker::no) return;
  std::optional<UpgradeRun> run = upgradeRunOf(getpid());
  if (!run || runtime < 0) return;
  std::string text;
  std::optional<InRunNote> note;
  InRunNote read;
  if (core::readRegularFile(runtime, kInRun, text, 16 << 20) && parseInRun(text, read)) note = read;
  std::vector<std::uint64_t> signature = changeSignature();
  if (!scanInRun(note, *run, signature)) return;
  std::string cgroups;
  (void)core::readRegularFile(AT_FDCWD, "/proc/self/cgroup", cgroups, 1 << 16);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  Mode inRun;
  inRun.inAptRun = true;
  inRun.leaveOut = serviceOf(cgroups);
  (void)runCheck(paths, inRun);
  std::optional<verdict::Attempt> attempt = readAttempt(runtime);
  InRunNote now{*run, note && note->run == *run ? note->scans + 1 : 1,
                attempt && attempt->rebootMarker == true, std::move(signature)};
  (void)replaceFile(runtime, kInRun, ".in-run.", inRunText(now), 0600);
}

}  // namespace

bool switchTurned(const Paths& paths, bool off) {
  std::string state = off ? "off\n" : "on\n", noted;
  Fd runtime;
  if (openOwnDirectory(paths.runtime, true, runtime)) return true;  // no note: follow it
  if (core::readRegularFile(runtime.get(), kSwitch, noted, 64) && noted == state) return false;
  (void)replaceFile(runtime.get(), kSwitch, ".switch.", state, 0600);
  return true;
}

int refresh(const Paths& paths) {
  if (!startsAllowed(paths.policy, paths.initProc)) return 0;
  bool systemd = isDirectory(paths.systemd);
  if (systemd && masked()) return 0;
  // Noted first, so that a check running now scans once more after.
  Fd runtime;
  if (!openOwnDirectory(paths.runtime, true, runtime)) (void)core::noteRequest(runtime.get());
  checkInUnattendedUpgrade(paths, runtime ? runtime.get() : -1);
  return systemd ? startService(paths) : startDetached(paths);
}

}  // namespace producer
