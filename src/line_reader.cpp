#include "line_reader.h"

#include <cerrno>
#include <cstring>

namespace verdict {

Line LineReader::nextLine() {
  for (;;) {
    const void* lf = std::memchr(buf_ + scanned_, '\n', end_ - scanned_);
    if (lf != nullptr) {
      std::size_t stop = static_cast<const char*>(lf) - buf_;
      Line line = deliver(stop);
      begin_ = scanned_ = stop + 1;
      return line;
    }
    scanned_ = end_;
    if (inputOver_) {
      if (begin_ == end_ && discarded_ == 0) return Line{Line::end, {}, 0};
      Line last = deliver(end_);
      begin_ = end_;
      return last;
    }
    fill();
  }
}

// The line held in [begin_, stop), or the report of the over-long line it ends.
Line LineReader::deliver(std::size_t stop) {
  std::size_t size = stop - begin_;
  if (discarded_ > 0) {
    std::uint64_t total = discarded_ + size;
    discarded_ = 0;
    return Line{Line::tooLong, {}, total};
  }
  if (size > 0 && buf_[stop - 1] == '\r') --size;
  return Line{Line::text, std::string_view(buf_ + begin_, size), 0};
}

// Reads more bytes behind the partial line, making room first.
void LineReader::fill() {
  if (end_ == kLineLimit) {
    if (begin_ == 0) {
      // A whole buffer without LF: the line cannot fit, so let it stream past.
      discarded_ += kLineLimit;
      end_ = 0;
    } else {
      std::memmove(buf_, buf_ + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    scanned_ = end_;
  }
  for (;;) {
    long n = source_.read(buf_ + end_, kLineLimit - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return;
    }
    if (n == 0) {
      inputOver_ = true;
      return;
    }
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) e = source_.waitReadable();
    if (e != 0 && e != EINTR) {
      error_ = e;
      inputOver_ = true;
      return;
    }
  }
}

}  // namespace verdict
