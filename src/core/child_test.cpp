#include "core/child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace core {
namespace {

TEST(Child, OnlyAnAbsolutePathIsStarted) {
  // "true" would be found in PATH; it is refused before anything forks.
  std::string said;
  EXPECT_EQ(runQuietly({"true"}, said), 127);
  EXPECT_EQ(said, "cannot run \"true\": not an absolute path");
  ChildSetup setup;
  setup.argv = {"sh", "-c", "exit 0"};
  Started child = startChild(setup);
  EXPECT_EQ(child.pid, -1);
  EXPECT_EQ(child.error, ENOEXEC);
  EXPECT_EQ(startChild(ChildSetup{}).error, ENOEXEC);
  // An absolute path that cannot run says why, as the exec found it.
  EXPECT_EQ(runQuietly({"/nonexistent/program"}, said), 127);
  EXPECT_EQ(said, "cannot run /nonexistent/program: No such file or directory");
}

TEST(Child, StatusAndStandardErrorComeBack) {
  std::string said;
  EXPECT_EQ(runQuietly({"/bin/sh", "-c", "echo one >&2; echo two >&2; exit 3"}, said), 3);
  EXPECT_EQ(said, "one; two");
  // The environment is fixed: nothing of ours reaches the child.
  setenv("RESTART_VERDICT_CHILD_TEST", "leaked", 1);
  EXPECT_EQ(runQuietly({"/bin/sh", "-c", "echo \"${RESTART_VERDICT_CHILD_TEST-}$PATH\" >&2"}, said),
            0);
  unsetenv("RESTART_VERDICT_CHILD_TEST");
  EXPECT_EQ(said, "/usr/sbin:/usr/bin:/sbin:/bin");
}

}  // namespace
}  // namespace core
