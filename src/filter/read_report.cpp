#include "filter/read_report.h"

#include <charconv>
#include <cstring>

#include "filter/classify_line.h"

namespace filter {

namespace {

void reportTooLong(std::uint64_t bytes, core::Output& out) {
  char digits[20];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, bytes);
  out.put("Line too long (", std::string_view(digits, end - digits), " bytes), skipped\n");
}

void reportReadError(int error, core::Output& out) {
  out.put("Read error: ", std::strerror(error), "\n");
}

}  // namespace

void readReport(core::LineReader& reader, Findings& findings, core::Output& out) {
  for (core::Line line; reader.nextLine(line);) {
    if (line.tooLongBytes == 0) {
      classifyLine(line.bytes, findings, out);
    } else {
      reportTooLong(line.tooLongBytes, out);
    }
  }
  if (reader.readError() != 0) reportReadError(reader.readError(), out);
}

}  // namespace filter
