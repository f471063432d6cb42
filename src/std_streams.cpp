#include "std_streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace verdict {

namespace {

// Waits on a descriptor left non-blocking by whoever handed it to us.
int waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  if (poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
  return 0;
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

void outOfMemory() {
  static constexpr char kMessage[] = "restart-verdict: out of memory\n";
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(1);
}

void reportWriteError(int error) {
  std::string message = "restart-verdict: write error: ";
  message += std::strerror(error);
  message += '\n';
  // Nowhere left to report a failure of this one.
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
}

}  // namespace verdict
