// Runs the built restart-verdict as a user would: bytes in on standard input,
// then what came out on standard output and standard error, and how it ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

// --- Running the program -----------------------------------------------------

struct Outcome {
  // run() fills both texts. finish() sets just the fields below them, so tests that pass their own
  // descriptors read those themselves.
  std::string out;
  std::string err;
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  long maxRssKiB = 0;
};

// A file in memory holding `bytes`, read from its start.
int memoryFile(const std::string& bytes) {
  // Close-on-exec keeps this descriptor out of the program, which gets just the copies that
  // start() places at 0, 1 and 2.
  int fd = memfd_create("e2e", MFD_CLOEXEC);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Writing moved the file offset to the end, and the program shares that offset, so without this
  // it would read nothing.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string readFile(int fd) {
  std::string all;
  char buf[65536];
  // The child wrote through a copy of this descriptor, so the shared offset stands behind its
  // output and has to go back first.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) all.append(buf, n);
  return all;
}

// A command to run the program under, such as valgrind, from
// VERDICT_E2E_WRAPPER (words split at spaces); empty to run it directly.
std::vector<std::string> wrapper() {
  std::vector<std::string> words;
  const char* w = std::getenv("VERDICT_E2E_WRAPPER");
  // getenv() gives null for an unset variable, which a stream cannot be built from.
  std::istringstream in(w ? w : "");
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Starts the program with the given descriptors as fds 0, 1 and 2 (-1: closed),
// after `inChild` has set limits or faults for it.
pid_t start(int in, int out, int err, const std::vector<std::string>& args = {},
            const std::function<void()>& inChild = {}) {
  // Static, so the variable is read once and the strings that argv points to stay alive. The
  // argument list is complete before fork(), which leaves little to do in the child.
  static const std::vector<std::string> kWrapper = wrapper();
  std::vector<char*> argv;
  for (const std::string& w : kWrapper) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(const_cast<char*>(RESTART_VERDICT_BIN));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int fds[3] = {in, out, err};
    int moved[3];
    // The descriptors first go to numbers from 10 up, so that filling 0, 1 and 2 cannot overwrite
    // one still needed. If `out` were 0, say, putting `in` there directly would lose it. The
    // copies close at exec, while those made by dup2() stay open.
    for (int i = 0; i < 3; ++i) moved[i] = fds[i] < 0 ? -1 : fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) {
      if (moved[i] < 0) {
        close(i);
      } else {
        dup2(moved[i], i);
      }
    }
    // An ignored SIGPIPE is inherited through exec, and one test here ignores it in the test
    // binary. Without the reset, a program whose reader has gone would get EPIPE instead of the
    // signal.
    signal(SIGPIPE, SIG_DFL);
    // Runs after the descriptors are in place, as a limit of no descriptors would make the copying
    // above fail.
    if (inChild) inChild();
    execvp(argv[0], argv.data());
    // Reached when exec failed; 127 is the shell's code for a command not found. _exit() skips the
    // exit handlers and stdio buffers that the child inherited from the test binary.
    _exit(127);
  }
  return pid;
}

// Gives back a function to be run in the child, so that the limit does not touch the test binary.
// Soft and hard limit are the same, and the values are captured by copy because the call comes
// later.
std::function<void()> limit(int resource, rlim_t value) {
  return [=] {
    rlimit l{value, value};
    setrlimit(resource, &l);
  };
}

// close(1) fails with EIO, as it may on NFS when a delayed write fails.
void failClosingStdout() {
  // The filter loads the system call number and, unless it is close, jumps three steps ahead to
  // "allow". For close it loads the first argument: 1 leads to EIO, other descriptors jump one
  // step to "allow". The kernel returns the error without carrying out the call. Steps added in
  // between need new jump distances.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{sizeof filter / sizeof filter[0], filter};
  // Without no_new_privs an unprivileged process may not install a filter. The filter stays in
  // force across exec, which is how it reaches the program.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    // A code of its own, so that a filter that could not be installed is not taken for a failed
    // exec (127) or a write error (1).
    _exit(126);
  }
}

// Waits without a time limit, so a test that feeds a pipe must close its write end first, or the
// program never sees the end of its input.
void finish(pid_t pid, Outcome& o) {
  int status = 0;
  rusage usage{};
  // wait4() rather than waitpid(), because it also gives the resource usage of this one child.
  wait4(pid, &status, 0, &usage);
  // Linux reports this peak in KiB.
  o.maxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
}

// The common case: input from a file, output and errors to files.
Outcome run(const std::string& input, const std::vector<std::string>& args = {}) {
  // Files instead of pipes: the output is read after the program has ended, and a full pipe would
  // block it before that.
  int in = memoryFile(input), out = memoryFile(""), err = memoryFile("");
  Outcome o;
  finish(start(in, out, err, args), o);
  o.out = readFile(out);
  o.err = readFile(err);
  close(in);
  close(out);
  close(err);
  return o;
}

std::string example(const std::string& name) {
  std::ifstream file(std::string(EXAMPLES_DIR) + "/" + name, std::ios::binary);
  std::stringstream all;
  all << file.rdbuf();
  // A file that cannot be opened leaves the stream empty, which would otherwise pass as an empty
  // report.
  EXPECT_FALSE(all.str().empty()) << name;
  return all.str();
}

std::string withCrlf(const std::string& lf) {
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}

// Shows the bytes that differ, not just that something did.
std::string visible(const std::string& bytes) {
  std::string shown;
  // Unsigned, so that bytes from 0x80 up are not sign-extended: 0xff prints as \xff, not as
  // \xffffffff.
  for (unsigned char c : bytes) {
    if (c == '\n') {
      // Shows the line break as text and also breaks the line, so that long outputs stay readable.
      shown += "\\n\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

// --- The table ---------------------------------------------------------------

struct Case {
  const char* name;
  std::string input;
  std::string expected;
  int status = 0;
};

const std::string kStaleVerdict =
    "NEEDRESTART-KSTA: 3\n"
    "Kernel mismatch 6.19.1-fc-v1800 != 6.18.44-fc-v1782\n"
    "Services:\ncron\n"
    "User binaries:\nnobody @ /dev/pts/1\nroot @ /dev/pts/0\n";

// Both version pairs are equal and both statuses are 1, so the expected verdict is empty. Tests
// use this as a report that causes no output.
const std::string kAllClear =
    "NEEDRESTART-VER: 3.6\n"
    "NEEDRESTART-KCUR: 6.1.0-18-amd64\n"
    "NEEDRESTART-KEXP: 6.1.0-18-amd64\n"
    "NEEDRESTART-KSTA: 1\n"
    "NEEDRESTART-UCSTA: 1\n"
    "NEEDRESTART-UCCUR: 0xa201025\n"
    "NEEDRESTART-UCEXP: 0xa201025\n";

// The rows on line length turn on a limit of 65535 bytes without the line ending.
// "NEEDRESTART-SVC: " has 17 characters, so 65535 - 17 letters after it make the longest line
// still taken. The literals with the s suffix keep the bytes after their NUL, which a plain
// literal would lose.
std::vector<Case> cases() {
  // Over the limit by itself. The notice counts a CR before the LF as part of the line: 70001
  // bytes with it, 70000 for the bare letters.
  const std::string longLine(70000, 'x');
  return {
      // Real reports.
      {"clean VM report", example("needrestart-3.6-clean-vm.txt"),
       "NEEDRESTART-KSTA: 0\nKernel mismatch  != 6.18.44-fc-v1782\n"},
      {"stale report", example("needrestart-3.6-stale.txt"), kStaleVerdict},
      {"user-mode report", example("needrestart-3.6-user-mode.txt"),
       "Unkown key <NEEDRESTART-PID> (sleep=6760,6754)\n"
       "Unkown key <NEEDRESTART-PID> (sl?????p=6756,6757)\n"
       "Unkown key <NEEDRESTART-PID> (x: y=z,w=6755)\n"
       "User binaries:\nnobody @ /dev/pts/1\n"},
      {"stale report with CRLF", withCrlf(example("needrestart-3.6-stale.txt")), kStaleVerdict},

      // Silence.
      {"empty input", "", ""},
      {"all clear", kAllClear, ""},
      {"all clear without a final LF", kAllClear.substr(0, kAllClear.size() - 1), ""},

      // Line rules.
      {"final line without LF is classified", "NEEDRESTART-SVC: cron", "Services:\ncron\n"},
      {"two LFs at the end make an empty line", "NEEDRESTART-VER: 3.6\n\n",
       "Unable to parse line <>\n"},
      {"a line of CR alone is empty", "\r\n", "Unable to parse line <>\n"},
      {"NUL and the bytes after it pass", "NEEDRESTART-X: a\0b\xff\n"s,
       "Unkown key <NEEDRESTART-X> (a\0b\xff)\n"s},
      {"longest line is taken whole", "NEEDRESTART-SVC: " + std::string(65535 - 17, 's') + "\n",
       "Services:\n" + std::string(65535 - 17, 's') + "\n"},
      {"over-long line is skipped, reading goes on",
       "NEEDRESTART-SVC: a\n" + longLine + "\r\nNEEDRESTART-SVC: b\n",
       "Line too long (70001 bytes), skipped\nServices:\na\nb\n"},
      {"over-long final line", "NEEDRESTART-SVC: a\n" + longLine,
       "Line too long (70000 bytes), skipped\nServices:\na\n"},

      // Order: notices as read, then the summary in its fixed order.
      {"notices first, then the summary in fixed order",
       "NEEDRESTART-SESS: u\nNEEDRESTART-CONT: c\nbad\nNEEDRESTART-SVC: s\n"
       "NEEDRESTART-UCSTA: 2\nNEEDRESTART-UCEXP: 2\nNEEDRESTART-KEXP: 2\n",
       "Unable to parse line <bad>\nNEEDRESTART-UCSTA: 2\n"
       "Kernel mismatch 2 != \nMicrocode mismatch 2 != \n"
       "Services:\ns\nContainers:\nc\nUser binaries:\nu\n"},
      {"failing status lines are echoed each time", "NEEDRESTART-KSTA: 2\nNEEDRESTART-KSTA: 2\n",
       "NEEDRESTART-KSTA: 2\nNEEDRESTART-KSTA: 2\n"},
  };
}

TEST(EndToEnd, ReportsGiveTheirVerdicts) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Outcome o = run(c.input);
    // Compares exact bytes, so order and line endings count; the input in the message is cut to
    // keep a failure readable.
    EXPECT_EQ(o.out, c.expected) << "input:\n"
                                 << visible(c.input.substr(0, 2000)) << "\ngot:\n"
                                 << visible(o.out) << "\nwanted:\n"
                                 << visible(c.expected);
    EXPECT_EQ(o.exitCode, c.status);
    EXPECT_EQ(o.err, "");
  }
}

TEST(EndToEnd, ArgumentsChangeNothing) {
  // Even --help and a path that does not exist must leave the verdict of standard input as it is.
  Outcome o = run(example("needrestart-3.6-stale.txt"), {"--help", "-q", "/nonexistent"});
  EXPECT_EQ(o.out, kStaleVerdict);
  EXPECT_EQ(o.exitCode, 0);
}

// --- Failing input and output ---------------------------------------------

TEST(EndToEnd, UnreadableInputIsAReadError) {
  // A read error is reported on standard output, as part of the verdict, and the exit code stays
  // 0.
  const struct {
    const char* name;
    const char* path;  // nullptr: standard input closed
    std::string expected;
  } cases[] = {
      {"directory", "/", "Read error: Is a directory\n"},
      {"closed", nullptr, "Read error: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory can be opened for reading, and the failure comes with the first read. The -1
    // makes start() close descriptor 0.
    int in = c.path ? open(c.path, O_RDONLY | O_CLOEXEC) : -1;
    int out = memoryFile("");
    Outcome o;
    finish(start(in, out, STDERR_FILENO), o);
    EXPECT_EQ(readFile(out), c.expected);
    EXPECT_EQ(o.exitCode, 0);
    if (in >= 0) close(in);
    close(out);
  }
}

TEST(EndToEnd, UnwritableOutputFailsWithAMessage) {
  const std::string stale = example("needrestart-3.6-stale.txt");
  // /dev/full opens normally but fails writes with "no space left", so the last row shows that a
  // run with nothing to write does not fail.
  const struct {
    const char* name;
    const char* path;  // nullptr: standard output closed
    std::string input;
    std::string err;
    int status;
  } cases[] = {
      {"full disk", "/dev/full", stale, "restart-verdict: write error: No space left on device\n",
       1},
      {"closed", nullptr, stale, "restart-verdict: write error: Bad file descriptor\n", 1},
      {"nothing to say is no failure", "/dev/full", kAllClear, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int in = memoryFile(c.input), err = memoryFile("");
    int out = c.path ? open(c.path, O_WRONLY | O_CLOEXEC) : -1;
    Outcome o;
    finish(start(in, out, err), o);
    EXPECT_EQ(readFile(err), c.err);
    EXPECT_EQ(o.exitCode, c.status);
    close(in);
    close(err);
    if (out >= 0) close(out);
  }
}

TEST(EndToEnd, FailedCloseOfOutputIsAWriteError) {
  int in = memoryFile(example("needrestart-3.6-stale.txt")), out = memoryFile("");
  int err = memoryFile("");
  Outcome o;
  finish(start(in, out, err, {}, failClosingStdout), o);
  // The verdict itself arrived whole; the exit code of 1 comes from the failed close alone.
  EXPECT_EQ(readFile(out), kStaleVerdict);
  EXPECT_EQ(readFile(err), "restart-verdict: write error: Input/output error\n");
  EXPECT_EQ(o.exitCode, 1);
  close(in);
  close(out);
  close(err);
}

TEST(EndToEnd, ReaderGoingAwayEndsTheRunBySigpipe) {
  std::string notices;
  // Each line is 20 bytes and is echoed as a notice, so about 2 MB of output go to a pipe that
  // holds 64 KiB by default. The program is thus still writing when the reader goes away.
  for (int i = 0; i < 100000; ++i) notices += "NEEDRESTART-KSTA: 0\n";
  int in = memoryFile(notices);
  int pipeFds[2];
  // Close-on-exec matters here: if the program inherited the read end, the pipe would still have a
  // reader and SIGPIPE would not come.
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  pid_t pid = start(in, pipeFds[1], STDERR_FILENO);
  // With the test's own write end closed, the read below ends instead of hanging if the program
  // stops without output.
  close(pipeFds[1]);
  char first[16];
  ASSERT_GT(read(pipeFds[0], first, sizeof first), 0);
  close(pipeFds[0]);  // like `| head -c 16`
  Outcome o;
  finish(pid, o);
  EXPECT_EQ(o.signal, SIGPIPE);
  close(in);
}

TEST(EndToEnd, RunningOutOfMemorySaysSo) {
#ifdef RESTART_VERDICT_SANITIZED
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
  if (!wrapper().empty()) GTEST_SKIP() << "the wrapper needs more memory than the limit leaves";
  std::string services;
  // Each name takes 25 bytes, 26 with its line break, so the names alone come to about 25 MiB,
  // twice the 12 MiB of address space allowed below.
  for (int i = 0; i < 1000000; ++i) services += "NEEDRESTART-SVC: some-service-name.service\n";
  int in = memoryFile(services), out = memoryFile(""), err = memoryFile("");
  Outcome o;
  finish(start(in, out, err, {}, limit(RLIMIT_AS, 12u << 20)), o);
  EXPECT_EQ(readFile(err), "restart-verdict: out of memory\n");
  EXPECT_EQ(o.exitCode, 1);
  close(in);
  close(out);
  close(err);
}

// --- Input that trickles in ---------------------------------------------------

// Waits up to `ms` for bytes on `fd`; what arrived, or "" on time-out.
std::string readWithin(int fd, int ms) {
  // Does a single poll and a single read, so a text that arrives in two parts comes back in part.
  // End of input and errors also give "", which a caller cannot tell from a time-out.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return "";
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  return n > 0 ? std::string(buf, n) : "";
}

TEST(EndToEnd, NoticeArrivesWhileInputIsStillOpen) {
  int in[2], out[2];
  // Close-on-exec keeps the program from holding the write end of its own input; otherwise closing
  // it here would not end that input.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = start(in[0], out[1], STDERR_FILENO);
  close(in[0]);
  close(out[1]);

  const std::string line = "NEEDRESTART-KSTA: 3\nNEEDRESTART-SVC: cron\n";
  ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // The long wait is an upper bound that a working program does not use up. The next check must
  // wait its full 200 ms, as it looks for silence.
  EXPECT_EQ(readWithin(out[0], 10000), "NEEDRESTART-KSTA: 3\n");
  EXPECT_EQ(readWithin(out[0], 200), "") << "the summary must wait for the end of input";

  // This closes the last write end, so the program now sees the end of its input and can write the
  // summary.
  close(in[1]);
  EXPECT_EQ(readWithin(out[0], 10000), "Services:\ncron\n");
  Outcome o;
  finish(pid, o);
  EXPECT_EQ(o.exitCode, 0);
  close(out[0]);
}

TEST(EndToEnd, NonBlockingInputIsWaitedFor) {
  const struct {
    const char* name;
    std::function<void()> inChild;
  } cases[] = {
      {"no limit", {}},
      // poll(2) fails on any descriptor then.
      {"no descriptors allowed", limit(RLIMIT_NOFILE, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.inChild && !wrapper().empty()) continue;  // the wrapper needs descriptors
#ifndef RESTART_VERDICT_STATIC_BINARY
    if (c.inChild) continue;  // the dynamic loader needs a descriptor to start the program
#endif
    signal(SIGPIPE, SIG_IGN);  // a program that gave up fails the test, not the test binary
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    // The flag belongs to the open pipe end, not to the descriptor, so the copies made in start()
    // have it too. The write end stays blocking.
    ASSERT_EQ(fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
    int out = memoryFile(""), err = memoryFile("");
    pid_t pid = start(in[0], out, err, {}, c.inChild);
    close(in[0]);
    // The pieces cut one line in the middle and leave the last without LF, so the program has to
    // keep a partial line while it waits.
    for (const char* piece :
         {"NEEDRESTART-SVC: a\nNEEDRESTART-", "SVC: b\n", "NEEDRESTART-KSTA: 0"}) {
      usleep(50 * 1000);  // let the program find the pipe empty
      ASSERT_GT(write(in[1], piece, std::strlen(piece)), 0);
    }
    close(in[1]);
    Outcome o;
    finish(pid, o);
    // The status line was sent last but comes first, as notices go out when read and the lists
    // wait for the end.
    EXPECT_EQ(readFile(out), "NEEDRESTART-KSTA: 0\nServices:\na\nb\n");
    EXPECT_EQ(readFile(err), "");
    EXPECT_EQ(o.exitCode, 0);
    close(out);
    close(err);
  }
}

// On a packet-mode pipe or a SOCK_SEQPACKET socket every write is a record,
// and a read shorter than the record loses the rest of it.
TEST(EndToEnd, RecordsOfPacketInputArriveWhole) {
  const struct {
    const char* name;
    bool socket;
    int linesPerRecord;
  } cases[] = {
      {"packet-mode pipe, a line per write", false, 1},
      {"SOCK_SEQPACKET socket, a line per write", true, 1},
      {"SOCK_SEQPACKET socket, 40 KiB records", true, 1600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    if (c.socket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    } else {
      // O_DIRECT puts the pipe in packet mode. A packet holds at most PIPE_BUF bytes, so the pipe
      // row sends single lines and the large records go through the socket.
      ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_DIRECT), 0);
    }
    int out = memoryFile("");
    pid_t pid = start(fds[0], out, STDERR_FILENO);
    close(fds[0]);
    std::string expected = "Services:\n", record;
    for (int i = 0; i < 20000; ++i) {
      char line[40];
      int n = std::snprintf(line, sizeof line, "NEEDRESTART-SVC: svc%05d\n", i);
      record.append(line, n);
      // Skips the 17 characters of "NEEDRESTART-SVC: " and keeps the line break, which leaves
      // "svc00000\n" of the first line.
      expected.append(line + 17, n - 17);
      // The second condition sends the remainder: with 1600 lines a record, 20000 lines make 12
      // full records and one of 800.
      if ((i + 1) % c.linesPerRecord == 0 || i == 19999) {
        ASSERT_EQ(write(fds[1], record.data(), record.size()), static_cast<ssize_t>(record.size()));
        record.clear();
      }
    }
    close(fds[1]);
    Outcome o;
    finish(pid, o);
    std::string got = readFile(out);
    EXPECT_EQ(got, expected) << visible(got.substr(0, 2000));
    EXPECT_EQ(o.exitCode, 0);
    close(out);
  }
}

// --- Memory -------------------------------------------------------------------

// Streams `total` bytes made of `pattern` into the program; returns its outcome.
Outcome streamThrough(const std::string& pattern, std::size_t total) {
  int in[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  // The output goes to a file, since nobody reads it during the writing; with two pipes each side
  // could wait for the other.
  int out = memoryFile("");
  pid_t pid = start(in[0], out, STDERR_FILENO);
  close(in[0]);
  std::string block;
  while (block.size() < (1u << 20)) block += pattern;
  // Cuts the block to whole patterns, so that repeating it does not split a line. A pattern of 86
  // bytes fits 12192 times into 1 MiB, which gives 1048512 bytes.
  block.resize((1u << 20) / pattern.size() * pattern.size());
  // Sends whole blocks, so the amount is rounded up. A one-byte pattern fills 1 MiB exactly, and
  // 1024 blocks make the GiB that its test expects in the message.
  for (std::size_t sent = 0; sent < total; sent += block.size()) {
    EXPECT_EQ(write(in[1], block.data(), block.size()), static_cast<ssize_t>(block.size()));
  }
  close(in[1]);
  Outcome o;
  finish(pid, o);
  o.out = readFile(out);
  close(out);
  return o;
}

// A run that held the input would need a GiB; the bound leaves room for a
// sanitizer's own memory.
constexpr long kBoundKiB = 64 * 1024;

// Batch systems, cron jobs and containers often run under `ulimit -v`: the
// lists must fit in an address space not much larger than what they keep.
TEST(EndToEnd, ListsFitAnAddressSpaceOfTheirSize) {
#ifdef RESTART_VERDICT_SANITIZED
  GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
  if (!wrapper().empty()) GTEST_SKIP() << "the wrapper needs more memory than the limit leaves";
  std::string report, expected = "Services:\n";
  for (int i = 0; report.size() < (96u << 20); ++i) {
    char line[64];
    int n = std::snprintf(line, sizeof line, "NEEDRESTART-SVC: service-%07d.service\n", i);
    report.append(line, n);
    expected.append(line + 17, n - 17);
  }
  std::size_t kept = expected.size();
  int in = memoryFile(report), out = memoryFile(""), err = memoryFile("");
  Outcome o;
  finish(start(in, out, err, {}, limit(RLIMIT_AS, kept + kept / 10 + (16u << 20))), o);
  EXPECT_EQ(readFile(err), "");
  EXPECT_EQ(o.exitCode, 0);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts, tens of MiB each, on a
  // mismatch.
  EXPECT_TRUE(readFile(out) == expected) << "the verdict differs";
  close(in);
  close(out);
  close(err);
}

TEST(EndToEnd, GibibyteLineStreamsPastInBoundedMemory) {
  if (!wrapper().empty()) GTEST_SKIP() << "measures the wrapper, not the program";
  // The input has no line break at all, so it is one line of 1 GiB that must be counted without
  // being stored.
  Outcome o = streamThrough("x", std::size_t{1} << 30);
  EXPECT_EQ(o.out, "Line too long (1073741824 bytes), skipped\n");
  EXPECT_LT(o.maxRssKiB, kBoundKiB);
}

TEST(EndToEnd, GibibyteQuietReportStreamsPastInBoundedMemory) {
  if (!wrapper().empty()) GTEST_SKIP() << "measures the wrapper, not the program";
  // The versions match and the status is 1, so the many repeats must neither print anything nor
  // pile up in memory.
  Outcome o = streamThrough(
      "NEEDRESTART-KCUR: 6.1.0-18-amd64\nNEEDRESTART-KSTA: 1\n"
      "NEEDRESTART-KEXP: 6.1.0-18-amd64\n",
      std::size_t{1} << 30);
  EXPECT_EQ(o.out, "");
  EXPECT_LT(o.maxRssKiB, kBoundKiB);
}

}  // namespace
