/*
 * Owns descriptors and turns single system calls into whole transfers. The read and write loops
 * retry EINTR and carry on after a short count; readRegularFile opens into an Fd, checks it and
 * drains it through readAll.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace core {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    // release() leaves `other` at -1, so just one of the two closes the descriptor.
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) close(fd_);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::string errorText(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool readAll(int fd, std::string& text, std::size_t max) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // The limit counts what `text` already held, which must not exceed `max` or the subtraction
    // wraps. With 4000 bytes held and a `max` of 4096, a read of 97 fails and none of it is
    // appended.
    if (static_cast<std::size_t>(n) > max - text.size()) {
      errno = EFBIG;
      return false;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
}

bool readRegularFile(int dir, const std::string& name, std::string& text, std::size_t max) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  // Asked of the open descriptor, not the name, so the type belongs to the file that is then read.
  if (fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  text.clear();
  return readAll(fd.get(), text, max);
}

bool samePlace(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace core
