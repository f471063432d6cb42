#include "core/child.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/file_io.h"

namespace core {

namespace {

constexpr const char* kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};

}  // namespace

void execChild(const std::vector<const char*>& argv, int in, int out, int err, int execErrFd,
               const std::vector<std::string>& extraEnv) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig)
    signal(sig, SIG_DFL);  // an ignored one stays ignored past exec
  if (dup2(in, 0) >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0) {
    // Whatever else this process inherited ends at exec; the error pipe
    // too, which tells the parent the exec succeeded.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    std::vector<const char*> args = argv;
    args.push_back(nullptr);
    std::vector<const char*> env(std::begin(kEnvironment), std::end(kEnvironment) - 1);
    for (const std::string& e : extraEnv) env.push_back(e.c_str());
    env.push_back(nullptr);
    execve(args[0], const_cast<char* const*>(args.data()), const_cast<char* const*>(env.data()));
  }
  int error = errno;
  if (execErrFd >= 0) [[maybe_unused]]
    ssize_t n = write(execErrFd, &error, sizeof error);
  _exit(127);
}

int runQuietly(const std::vector<const char*>& argv, std::string& said,
               const std::vector<std::string>& extraEnv) {
  said.clear();
  int err[2], execErr[2];
  if (pipe2(err, O_CLOEXEC) != 0) return -1;
  Fd errRead(err[0]), errWrite(err[1]);
  if (pipe2(execErr, O_CLOEXEC) != 0) return -1;
  Fd execErrRead(execErr[0]), execErrWrite(execErr[1]);
  Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) return -1;
  pid_t pid = fork();
  if (pid < 0) {
    said = errorText("cannot run " + std::string(argv[0]), errno);
    return -1;
  }
  if (pid == 0)
    execChild(argv, null.get(), null.get(), errWrite.get(), execErrWrite.get(), extraEnv);
  errWrite = Fd();
  execErrWrite = Fd();
  int execError = 0;
  bool notRun = read(execErrRead.get(), &execError, sizeof execError) == sizeof execError;
  readAll(errRead.get(), said, 4096);
  errRead = Fd();  // a child that says more gets SIGPIPE, never a full pipe to wait on
  said = said.substr(0, said.find('\n'));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (notRun) {
    said = errorText("cannot run " + std::string(argv[0]), execError);
    return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace core
