/*
 * Drains the reader up to its end marker, handing the lines that fit to classifyLine; over-long
 * lines and a final read error become notices on the same output.
 */
#include "read_report.h"

#include <charconv>
#include <cstring>

#include "classify_line.h"

namespace verdict {

namespace {

void reportTooLong(std::uint64_t bytes, Output& out) {
  // Twenty digits hold the largest 64-bit value, 18446744073709551615, so the conversion cannot
  // run out of room.
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bytes);
  out.put("Line too long (");
  out.put(std::string_view(digits, end - digits));
  out.put(" bytes), skipped\n");
}

void reportReadError(int error, Output& out) {
  out.put("Read error: ");
  out.put(std::strerror(error));
  out.put("\n");
}

}  // namespace

void readReport(LineReader& reader, Findings& findings, Output& out) {
  for (Line line = reader.nextLine(); line.kind != Line::end; line = reader.nextLine()) {
    if (line.kind == Line::tooLong) {
      reportTooLong(line.tooLongBytes, out);
    } else {
      classifyLine(line.bytes, findings, out);
    }
  }
  if (reader.readError() != 0) reportReadError(reader.readError(), out);
}

}  // namespace verdict
