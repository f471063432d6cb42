/*
 * Drains what put() queued, looping until the sink has it all or a write fails; error_ then stays
 * set and later output is dropped.
 */
#include "core/output.h"

#include <cerrno>

namespace core {

void Output::flush() {
  writeAll(buf_, used_);
  used_ = 0;
}

void Output::putLarge(std::string_view text) {
  // Queued bytes go first to keep the order; a smaller piece then fits the emptied buffer.
  flush();
  if (text.size() < kBufferSize) {
    putPiece(text);
  } else {
    writeAll(text.data(), text.size());
  }
}

void Output::writeAll(const char* data, std::size_t size) {
  while (size > 0 && error_ == 0) {
    long n = sink_.write(data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      error_ = EIO;  // a sink that takes nothing would have us spin forever
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      error_ = sink_.waitWritable();
    } else if (errno != EINTR) {
      error_ = errno;
    }
  }
}

}  // namespace core
