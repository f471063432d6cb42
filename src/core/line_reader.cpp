#include "core/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace core {

// Takes the line the inline path could not, reading more where it must,
// then lets the inline path scan up to the limit past the next line's start.
bool LineReader::nextLineSlow(Line& line) {
  bool taken = takeNextLine(line);
  scanEnd_ = std::min(end_, begin_ + kLineLimit);
  return taken;
}

// Reads until a line is complete or the input is over.
bool LineReader::takeNextLine(Line& line) {
  std::size_t scanned = scanEnd_;  // the inline path found no LF before this
  for (;;) {
    const char* lf = findLineFeed(buf_ + scanned, buf_ + end_);
    if (lf != nullptr) {
      takeLine(static_cast<std::size_t>(lf - buf_), line);
      return true;
    }
    if (inputOver_) {
      if (begin_ == end_ && discarded_ == 0) return false;
      takeLine(end_, line);
      begin_ = end_;  // there is no LF to step over
      return true;
    }
    scanned = fill();  // bytes before this hold no LF
  }
}

// Reads more bytes behind the partial line, making room first; returns where
// the new bytes start.
std::size_t LineReader::fill() {
  if (kBufferSize - end_ < kMinRead) {
    if (end_ - begin_ >= kLineLimit) {
      // Too long already: only its length matters now, so let it stream past.
      discarded_ += end_ - begin_;
      end_ = 0;
    } else {
      // The partial line is under the limit, so this leaves at least
      // kBufferSize - kLineLimit bytes of room.
      std::memmove(buf_, buf_ + begin_, end_ - begin_);
      end_ -= begin_;
    }
    begin_ = 0;
  }
  std::size_t start = end_;
  for (;;) {
    long n = source_.read(buf_ + end_, kBufferSize - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      std::memset(buf_ + end_, 0, kReadPast);  // see kReadPast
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

}  // namespace core
