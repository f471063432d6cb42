// Starting another program, the one way every program here does it: an
// absolute path, a fixed environment (nothing of whoever started us: an
// inherited NEEDRESTART_SUSPEND, say, would make needrestart report
// nothing), every signal at its default and none blocked, and no
// descriptor but the three it is given.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace core {

// How a child is started.
struct ChildSetup {
  std::vector<const char*> argv;  // argv[0] an absolute path
  int in = -1, out = -1, err = -1;
  std::vector<std::string> extraEnv;  // "NAME=value", beside the fixed environment
  bool ownGroup = false;              // a process group of its own, for a kill that ends all of it
};

// A started child, or why it could not start.
struct Started {
  pid_t pid = -1;  // -1 when it did not start; it has then been waited for
  int error = 0;   // errno of the fork, or of the exec that failed
};

// Starts `setup` and returns once the child runs its program or has failed
// to: the exec's error is reported here, never as a status of the child.
// A program not named by an absolute path is refused (ENOEXEC), unstarted.
Started startChild(const ChildSetup& setup);

// Runs `argv` with no input and its output discarded; its exit status, or
// -1 when a signal ended it. What it said on standard error goes into
// `said`, to 4 KiB, its lines joined by "; " (when it could not be started at
// all, why: 127). `pid` (if given) is the child's, for a caller that tells
// its child's doing from another's.
int runQuietly(const std::vector<const char*>& argv, std::string& said,
               const std::vector<std::string>& extraEnv = {}, pid_t* pid = nullptr);

// Runs `argv` with no input and reads what it prints, to `max` bytes and for
// `seconds` at most: past either it is killed (`cut` says so). Its exit
// status, or -1 when a signal ended it or it could not start.
int runReading(const std::vector<const char*>& argv, std::string& out, std::size_t max, int seconds,
               bool& cut);

}  // namespace core
