#include "producer/run_needrestart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>

#include "core/child.h"
#include "core/clock.h"
#include "core/file_io.h"

namespace producer {

namespace {

// Reads what needrestart says on standard error until it closes it or the
// deadline passes; false on the deadline.
bool collectStderr(int fd, std::int64_t deadline, std::string& said, bool& cut) {
  for (;;) {
    std::int64_t left = deadline - core::monotonicMs();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
    if (n < 0 && errno != EINTR) return true;
    if (n <= 0) continue;
    char buf[4096];
    ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;
    std::size_t room = kMaxSaid - said.size();
    said.append(buf, std::min(room, static_cast<std::size_t>(got)));
    cut = cut || room < static_cast<std::size_t>(got);
  }
}

// Waits for the child until the deadline; false if it is still running then.
bool waitUntil(pid_t pid, std::int64_t deadline, int& status) {
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return true;
    if (core::monotonicMs() >= deadline) return false;
    core::pauseMs(20);
  }
}

// The first line that is not one of needrestart's reasons ("[main] ...",
// "[Core] ..."), for a failure's message.
std::string firstLine(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, std::min<std::size_t>(lf - at, 4096));
    if (!line.empty() && line[0] != '[') return ": " + line;
    at = lf + 1;
  }
  return "";
}

std::string signalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return "signal " + std::to_string(sig) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
}

// needrestart's group is its own, so that a timeout ends all of it; nothing
// sent to the check reaches it. A check that is stopped (the service
// manager, a Ctrl-C, a lost terminal) ends it first: where no manager kills
// what a check leaves (a detached check, a manager that fails to), it would
// run on as root for nothing.
constexpr int kStops[] = {SIGTERM, SIGINT, SIGHUP};
volatile std::sig_atomic_t runningGroup = 0;

extern "C" void stopWithNeedrestart(int sig) {
  if (runningGroup > 0) kill(-static_cast<pid_t>(runningGroup), SIGTERM);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered as the handler returns: the check ends as it would have
}

// While it lives, the stop signals end needrestart's group too; a signal
// the check ignores stays ignored.
class StopsReachNeedrestart {
 public:
  explicit StopsReachNeedrestart(pid_t group) {
    runningGroup = group;
    struct sigaction forward {};
    forward.sa_handler = stopWithNeedrestart;
    sigemptyset(&forward.sa_mask);
    for (std::size_t i = 0; i < std::size(kStops); ++i) {
      sigaction(kStops[i], &forward, &before_[i]);
      if (before_[i].sa_handler == SIG_IGN) sigaction(kStops[i], &before_[i], nullptr);
    }
  }
  ~StopsReachNeedrestart() {
    for (std::size_t i = 0; i < std::size(kStops); ++i) sigaction(kStops[i], &before_[i], nullptr);
    runningGroup = 0;
  }
  StopsReachNeedrestart(const StopsReachNeedrestart&) = delete;
  StopsReachNeedrestart& operator=(const StopsReachNeedrestart&) = delete;

 private:
  struct sigaction before_[std::size(kStops)]{};
};

}  // namespace

NeedrestartRun runNeedrestart(const std::string& program, const std::vector<std::string>& args,
                              std::int64_t timeout, int reportFd) {
  NeedrestartRun run;
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    run.failure = Failure(core::errorText("cannot run needrestart", errno));
    return run;
  }
  core::Fd errRead(errPipe[0]), errWrite(errPipe[1]);
  core::Fd null(open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null) {
    run.failure = Failure(core::errorText("cannot run needrestart: /dev/null", errno));
    return run;
  }
  core::ChildSetup setup;
  setup.argv = {program.c_str(), "-b", "-r", "l"};
  for (const std::string& o : args) setup.argv.push_back(o.c_str());
  setup.in = null.get();
  setup.out = reportFd;
  setup.err = errWrite.get();
  setup.ownGroup = true;

  // A stop that comes before the group is known waits until it is.
  sigset_t stops, mask;
  sigemptyset(&stops);
  for (int sig : kStops) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &mask);
  std::int64_t started = core::monotonicMs();
  core::Started child = core::startChild(setup);
  std::optional<StopsReachNeedrestart> forward;
  if (child.pid > 0) forward.emplace(child.pid);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  errWrite = core::Fd();
  if (child.pid < 0) {
    run.failure =
        Failure(child.error == ENOENT ? "needrestart is not installed (no " + program + ")"
                                      : core::errorText("cannot run " + program, child.error));
    return run;
  }
  pid_t pid = child.pid;

  std::int64_t deadline = started + timeout * 1000;
  int status = 0;
  bool ended = collectStderr(errRead.get(), deadline, run.said, run.saidCut) &&
               waitUntil(pid, deadline, status);
  if (!ended) {
    kill(-pid, SIGTERM);
    if (!waitUntil(pid, core::monotonicMs() + kKillAfter * 1000, status)) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    run.timedOut = true;
    run.failure = Failure("needrestart timed out after " + std::to_string(timeout) + " s");
  } else if (WIFSIGNALED(status)) {
    run.failure = Failure("needrestart was killed by " + signalName(WTERMSIG(status)));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    run.failure = Failure("needrestart failed with status " + std::to_string(WEXITSTATUS(status)) +
                          firstLine(run.said));
  }
  return run;
}

}  // namespace producer
