#include "core/child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "core/clock.h"
#include "core/file_io.h"

namespace core {

namespace {

constexpr const char* kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};

// In the forked child: never returns. When the program cannot be executed,
// writes errno to `execErrFd` and exits 127.
[[noreturn]] void execChild(const ChildSetup& setup, int execErrFd) {
  if (setup.ownGroup) setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig)
    signal(sig, SIG_DFL);  // an ignored one stays ignored past exec
  if (dup2(setup.in, 0) >= 0 && dup2(setup.out, 1) >= 0 && dup2(setup.err, 2) >= 0) {
    // Whatever else this process inherited ends at exec; the error pipe
    // too, which tells the parent the exec succeeded.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<const char*> args = setup.argv;
    args.push_back(nullptr);
    std::vector<const char*> env(std::begin(kEnvironment), std::end(kEnvironment) - 1);
    for (const std::string& e : setup.extraEnv) env.push_back(e.c_str());
    env.push_back(nullptr);
    execve(args[0], const_cast<char* const*>(args.data()), const_cast<char* const*>(env.data()));
  }
  int error = errno;
  [[maybe_unused]] ssize_t n = write(execErrFd, &error, sizeof error);
  _exit(127);
}

void waitFor(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Started startChild(const ChildSetup& setup) {
  // A name is looked up in the PATH of whoever started us (and of a root
  // process, too): only an absolute path says which program runs.
  if (setup.argv.empty() || setup.argv[0] == nullptr || setup.argv[0][0] != '/') {
    return {-1, ENOEXEC};
  }
  int execErr[2];
  if (pipe2(execErr, O_CLOEXEC) != 0) return {-1, errno};
  Fd execErrRead(execErr[0]), execErrWrite(execErr[1]);
  pid_t pid = fork();
  if (pid < 0) return {-1, errno};
  if (pid == 0) execChild(setup, execErrWrite.get());
  if (setup.ownGroup) setpgid(pid, pid);  // here too, so that a kill never misses the group
  execErrWrite = Fd();
  int execError = 0;
  ssize_t got;
  do {
    got = read(execErrRead.get(), &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  if (got != sizeof execError) return {pid, 0};
  int status = 0;
  waitFor(pid, status);
  return {-1, execError};
}

int runQuietly(const std::vector<const char*>& argv, std::string& said,
               const std::vector<std::string>& extraEnv, pid_t* pid) {
  said.clear();
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return -1;
  Fd errRead(err[0]), errWrite(err[1]);
  Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return -1;
  ChildSetup setup;
  setup.argv = argv;
  setup.in = setup.out = null.get();
  setup.err = errWrite.get();
  setup.extraEnv = extraEnv;
  Started child = startChild(setup);
  if (child.pid < 0) {
    std::string program = argv.empty() || argv[0] == nullptr ? "" : argv[0];
    said = program.starts_with('/') ? errorText("cannot run " + program, child.error)
                                    : "cannot run \"" + program + "\": not an absolute path";
    return 127;
  }
  if (pid != nullptr) *pid = child.pid;
  errWrite = Fd();
  readAll(errRead.get(), said, 4096);
  errRead = Fd();  // a child that says more gets SIGPIPE, never a full pipe to wait on
  while (!said.empty() && said.back() == '\n') said.pop_back();
  for (std::size_t lf; (lf = said.find('\n')) != std::string::npos;) said.replace(lf, 1, "; ");
  int status = 0;
  waitFor(child.pid, status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runReading(const std::vector<const char*>& argv, std::string& out, std::size_t max, int seconds,
               bool& cut) {
  out.clear();
  cut = false;
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return -1;
  Fd outRead(pipe[0]), outWrite(pipe[1]);
  Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return -1;
  ChildSetup setup;
  setup.argv = argv;
  setup.in = setup.err = null.get();
  setup.out = outWrite.get();
  setup.ownGroup = true;
  Started child = startChild(setup);
  if (child.pid < 0) return -1;
  outWrite = Fd();
  std::int64_t deadline = monotonicMs() + std::int64_t{seconds} * 1000;
  for (;;) {
    std::int64_t left = deadline - monotonicMs();
    pollfd p{outRead.get(), POLLIN, 0};
    int n = left > 0 ? poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60000))) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 && left <= 60000) {
      cut = true;
      break;
    }
    if (n <= 0) continue;
    char buf[65536];
    ssize_t got = read(outRead.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (out.size() + static_cast<std::size_t>(got) > max) {
      cut = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  if (cut) kill(-child.pid, SIGKILL);
  outRead = Fd();
  int status = 0;
  waitFor(child.pid, status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace core
