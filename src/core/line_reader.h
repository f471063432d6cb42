// Cuts standard input into lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/byte_io.h"
#include "core/find_line_feed.h"

namespace core {

// One line from nextLine().
struct Line {
  std::string_view bytes;          // without its LF or a CR before it
  std::uint64_t tooLongBytes = 0;  // non-zero: the line was skipped; its length before the LF
};

// A line ends at LF; one CR right before it goes too. A line must be shorter
// than kLineLimit bytes (a CR that goes counted); a longer one is skipped,
// streaming past once it outgrows the buffer, and reported by its length, so
// memory stays at one buffer.
class LineReader {
 public:
#ifdef VERDICT_FUZZ_LINE_LIMIT
  // A fuzzing build with a small limit reaches over-long lines, and every
  // buffer boundary, with short inputs and so a thousand times more often.
  static constexpr std::size_t kLineLimit = VERDICT_FUZZ_LINE_LIMIT;
#else
  static constexpr std::size_t kLineLimit = 64 * 1024;
#endif
  // Each read(2) costs about as much as copying 20 KiB more: reads of a few
  // lines' limits make that overhead small, for memory that is still small.
  static constexpr std::size_t kBufferSize = 4 * kLineLimit;
  // No read asks for less. On a packet-mode pipe or a datagram socket a read
  // shorter than the record throws the rest of the record away, and small
  // reads cost system calls on any input: the buffer is compacted instead.
  static constexpr std::size_t kMinRead = kLineLimit;
  // The inline search reads up to this many bytes past the end of what was
  // read in, so the buffer has them to spare and they are always initialized.
  static constexpr std::size_t kReadPast = 32;

  explicit LineReader(ByteSource& source) : source_(source) {
    std::memset(buf_, 0, kReadPast);  // see kReadPast
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Puts the next line in `line`, whose bytes stay valid until the next
  // call; false once the input is over, and from then on.
  bool nextLine(Line& line) {
    // Inline for the common case: a whole line already in the buffer.
    const char* lf = findLineFeedReadingPast(buf_ + begin_, buf_ + scanEnd_);
    if (lf == nullptr) return nextLineSlow(line);
    takeText(static_cast<std::size_t>(lf - buf_), line);
    return true;
  }

  // The errno of the read error that ended the input, or 0 if it ended well.
  int readError() const { return error_; }

 private:
  bool nextLineSlow(Line& line);
  bool takeNextLine(Line& line);
  std::size_t fill();

  // The line held in [begin_, stop), which ends at the LF at `stop` or at the
  // end of input and is known to be under the limit.
  void takeText(std::size_t stop, Line& line) {
    std::size_t size = stop - begin_;
    if (size > 0 && buf_[stop - 1] == '\r') --size;
    line = Line{std::string_view(buf_ + begin_, size), 0};
    begin_ = stop + 1;
  }
  // As takeText, or the report of the line's length if it reaches the limit;
  // part of the line may have streamed past already.
  void takeLine(std::size_t stop, Line& line) {
    std::uint64_t size = discarded_ + (stop - begin_);
    discarded_ = 0;
    if (size < kLineLimit) return takeText(stop, line);
    line = Line{{}, size};
    begin_ = stop + 1;
  }

  ByteSource& source_;
  std::size_t begin_ = 0;        // first byte of the line being assembled
  std::size_t end_ = 0;          // bytes read so far
  std::uint64_t discarded_ = 0;  // bytes already dropped of an over-long line
  // The inline path looks for line ends only before this, which is never
  // more than the limit past the start of its line: what it finds is short
  // enough without a check per line.
  std::size_t scanEnd_ = 0;
  bool inputOver_ = false;
  int error_ = 0;
  char buf_[kBufferSize + kReadPast];
};

}  // namespace core
