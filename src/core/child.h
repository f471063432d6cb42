// Starting another program, the one way every program here does it: an
// absolute path, a fixed environment (nothing of whoever started us: an
// inherited NEEDRESTART_SUSPEND, say, would make needrestart report
// nothing), every signal at its default and none blocked, and no
// descriptor but the three it is given.
#pragma once

#include <string>
#include <vector>

namespace core {

// In a forked child: makes `in`, `out` and `err` its standard descriptors
// and executes `argv` (argv[0] an absolute path) with the fixed environment
// and `extraEnv` ("NAME=value"). Never returns: when it cannot, it writes
// errno to `execErrFd` (if not -1) and exits 127.
[[noreturn]] void execChild(const std::vector<const char*>& argv, int in, int out, int err,
                            int execErrFd = -1, const std::vector<std::string>& extraEnv = {});

// Runs `argv` with no input and its output discarded; its exit status, or
// -1 when a signal ended it. The first line of what it said on standard
// error goes into `said`; when it could not be started at all, why.
int runQuietly(const std::vector<const char*>& argv, std::string& said,
               const std::vector<std::string>& extraEnv = {});

}  // namespace core
