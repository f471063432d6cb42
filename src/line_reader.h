// Cuts standard input into lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "byte_io.h"
#include "find_line_feed.h"

namespace verdict {

// One line from nextLine().
struct Line {
  std::string_view bytes;          // without its LF or a CR before it
  std::uint64_t tooLongBytes = 0;  // non-zero: the line was skipped; its length before the LF
};

// A line ends at LF; one CR right before it goes too. A line must be shorter
// than kLineLimit bytes (a CR that goes counted); a longer one is skipped as
// it streams past and reported by its length, so memory stays at one buffer.
class LineReader {
 public:
#ifdef VERDICT_FUZZ_LINE_LIMIT
  // A fuzzing build with a small limit reaches over-long lines, and every
  // buffer boundary, with short inputs and so a thousand times more often.
  static constexpr std::size_t kLineLimit = VERDICT_FUZZ_LINE_LIMIT;
#else
  static constexpr std::size_t kLineLimit = 64 * 1024;
#endif

  explicit LineReader(ByteSource& source) : source_(source) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Puts the next line in `line`, whose bytes stay valid until the next
  // call; false once the input is over, and from then on.
  bool nextLine(Line& line) {
    // Inline for the common case: a whole line already in the buffer.
    const char* lf = findLineFeed(buf_ + begin_, buf_ + end_);
    if (lf == nullptr) return nextLineSlow(line);
    takeText(static_cast<std::size_t>(lf - buf_), line);
    return true;
  }

  // The errno of the read error that ended the input, or 0 if it ended well.
  int readError() const { return error_; }

 private:
  bool nextLineSlow(Line& line);
  std::size_t fill();

  // The line held in [begin_, stop), which ends at the LF at `stop` or at the
  // end of input. An over-long line is only ever finished by the slow path,
  // since it reads on until the line ends.
  void takeText(std::size_t stop, Line& line) {
    std::size_t size = stop - begin_;
    if (size > 0 && buf_[stop - 1] == '\r') --size;
    line = Line{std::string_view(buf_ + begin_, size), 0};
    begin_ = stop + 1;
  }
  // As takeText, or the report of the over-long line that ends at `stop`.
  void takeLine(std::size_t stop, Line& line) {
    if (discarded_ == 0) return takeText(stop, line);
    line = Line{{}, discarded_ + (stop - begin_)};
    discarded_ = 0;
    begin_ = stop + 1;
  }

  ByteSource& source_;
  std::size_t begin_ = 0;        // first byte of the line being assembled
  std::size_t end_ = 0;          // bytes read so far
  std::uint64_t discarded_ = 0;  // bytes already dropped of an over-long line
  bool inputOver_ = false;
  int error_ = 0;
  char buf_[kLineLimit];
};

}  // namespace verdict
