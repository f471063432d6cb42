#include "line_reader.h"

#include <cerrno>
#include <cstring>

namespace verdict {

// Reads until a line is complete or the input is over.
bool LineReader::nextLineSlow(Line& line) {
  for (;;) {
    if (inputOver_) {
      if (begin_ == end_ && discarded_ == 0) return false;
      takeLine(end_, line);
      begin_ = end_;  // there is no LF to step over
      return true;
    }
    std::size_t scanned = fill();  // bytes before this hold no LF
    const char* lf = findLineFeed(buf_ + scanned, buf_ + end_);
    if (lf != nullptr) {
      takeLine(static_cast<std::size_t>(lf - buf_), line);
      return true;
    }
  }
}

// Reads more bytes behind the partial line, making room first; returns where
// the new bytes start.
std::size_t LineReader::fill() {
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
  }
  std::size_t start = end_;
  for (;;) {
    long n = source_.read(buf_ + end_, kLineLimit - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return start;
    }
    if (n == 0) {
      inputOver_ = true;
      return start;
    }
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) e = source_.waitReadable();
    if (e != 0 && e != EINTR) {
      error_ = e;
      inputOver_ = true;
      return start;
    }
  }
}

}  // namespace verdict
