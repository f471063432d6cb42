#include "producer/run_needrestart.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "core/file_io.h"
#include "temp_dir.h"

namespace producer {
namespace {

using tests::TempDir;

// Waits up to 30 s for `pid`, a child of this process; false if it
// still runs then.
bool reaped(pid_t pid, int& status) {
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    usleep(100 * 1000);
  }
  return false;
}

// A check stopped while needrestart runs: needrestart's group is its own, so
// only the check can end it. This process adopts what the check leaves, to
// see whether the stand-in outlives it.
TEST(RunNeedrestart, AStoppedCheckEndsNeedrestartAndStillDiesOfTheSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    std::string pidFile = dir.path() + "/pid";
    std::string standIn = dir.path() + "/needrestart";
    {
      core::Fd fd(open(standIn.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755));
      ASSERT_TRUE(fd && core::writeAll(fd.get(), "#!/bin/sh\necho $$ >'" + pidFile +
                                                     ".new' && mv '" + pidFile + ".new' '" +
                                                     pidFile + "'\nexec sleep 600\n"));
    }
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    pid_t check = fork();
    ASSERT_GE(check, 0);
    if (check == 0) {
      int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      NeedrestartRun run = runNeedrestart(standIn, {}, 600, null);
      (void)run;
      _exit(0);
    }
    std::string text;
    for (int i = 0; i < 600 && !core::readRegularFile(AT_FDCWD, pidFile, text, 64); ++i) {
      usleep(100 * 1000);
    }
    pid_t standInPid = static_cast<pid_t>(std::stol(text.empty() ? "0" : text));
    ASSERT_GT(standInPid, 0) << "the stand-in never started";

    kill(check, sig);
    int status = 0;
    ASSERT_TRUE(reaped(check, status));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    bool ended = reaped(standInPid, status);
    EXPECT_TRUE(ended) << "needrestart outlived the check";
    if (ended) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    } else {
      kill(standInPid, SIGKILL);
      waitpid(standInPid, &status, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
}

}  // namespace
}  // namespace producer
