// Cuts standard input into lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "byte_io.h"

namespace verdict {

// What nextLine() found.
struct Line {
  enum Kind { text, tooLong, end };
  Kind kind;
  std::string_view bytes;      // kind == text: the line without LF or final CR
  std::uint64_t tooLongBytes;  // kind == tooLong: its length before the LF, CR included
};

// A line ends at LF; one CR right before it goes too. A line must be shorter
// than kLineLimit bytes (a CR that goes counted); a longer one is skipped as
// it streams past and reported as tooLong, so memory stays at one buffer.
class LineReader {
 public:
  static constexpr std::size_t kLineLimit = 64 * 1024;

  explicit LineReader(ByteSource& source) : source_(source) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line; its bytes stay valid until the next call. After `end`
  // the reader has nothing more to say.
  Line nextLine();

  // The errno of the read error that ended the input, or 0 if it ended well.
  int readError() const { return error_; }

 private:
  Line deliver(std::size_t stop);
  void fill();

  ByteSource& source_;
  std::size_t begin_ = 0;        // first byte of the line being assembled
  std::size_t scanned_ = 0;      // bytes before this hold no LF
  std::size_t end_ = 0;          // bytes read so far
  std::uint64_t discarded_ = 0;  // bytes already dropped of an over-long line
  bool inputOver_ = false;
  int error_ = 0;
  char buf_[kLineLimit];
};

}  // namespace verdict
