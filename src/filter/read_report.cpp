/*
 * Pulls lines from the reader until it has no more, passing each to classifyLine or reporting its
 * length if it was too long, then reports a read error.
 */
#include "filter/read_report.h"

#include <charconv>
#include <cstring>

#include "filter/classify_line.h"

namespace verdict {

namespace {

void reportTooLong(std::uint64_t bytes, Output& out) {
  // The largest 64-bit count, 18446744073709551615, has 20 digits, so the conversion can't run out
  // of room.
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bytes);
  out.put("Line too long (", std::string_view(digits, end - digits), " bytes), skipped\n");
}

void reportReadError(int error, Output& out) {
  out.put("Read error: ", std::strerror(error), "\n");
}

}  // namespace

void readReport(LineReader& reader, Findings& findings, Output& out) {
  for (Line line; reader.nextLine(line);) {
    if (line.tooLongBytes == 0) {
      classifyLine(line.bytes, findings, out);
    } else {
      reportTooLong(line.tooLongBytes, out);
    }
  }
  // Checked after the loop, so the notices for lines already read come first.
  if (reader.readError() != 0) reportReadError(reader.readError(), out);
}

}  // namespace verdict
