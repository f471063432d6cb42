#include "core/std_streams.h"

#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/terminal_text.h"
#include "core/text_widths.h"

namespace core {

namespace {

// Waits on a descriptor left non-blocking by whoever handed it to us.
int waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  if (poll(&p, 1, -1) >= 0 || errno == EINTR) return 0;
  if (errno != EINVAL) return errno;
  // poll(2) refuses even one descriptor when RLIMIT_NOFILE is 0; select(2)
  // does not look at that limit.
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  int n = events == POLLIN ? select(fd + 1, &set, nullptr, nullptr, nullptr)
                           : select(fd + 1, nullptr, &set, nullptr, nullptr);
  return n < 0 && errno != EINTR ? errno : 0;
}

}  // namespace

long StdinSource::read(char* buf, std::size_t size) {
  pending_.flush();
  return ::read(STDIN_FILENO, buf, size);
}

int StdinSource::waitReadable() { return waitFor(STDIN_FILENO, POLLIN); }

long StdoutSink::write(const char* buf, std::size_t size) {
  return ::write(STDOUT_FILENO, buf, size);
}

int StdoutSink::waitWritable() { return waitFor(STDOUT_FILENO, POLLOUT); }

int closeStdout() {
  if (close(STDOUT_FILENO) == 0 || errno == EBADF) return 0;
  return errno;
}

void sayOnStderr(std::string_view program, std::string_view message) {
  std::string line(program);
  line += ": ";
  line += terminalLine(message, width::kLongLine);
  line += '\n';
  // Nowhere left to report a failure of this one.
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace core
