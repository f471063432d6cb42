// The reading phase of a run.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/line_reader.h"
#include "core/output.h"
#include "filter/classify_line.h"
#include "filter/findings.h"

namespace filter {

// The notices for a line too long to take, and a read error that cut the
// input short.
void reportTooLong(std::uint64_t bytes, core::Output& out);
void reportReadError(int error, core::Output& out);

// Nobody else to tell: the filter's own run.
struct NoRecord {
  static constexpr bool kKeys = false;
  void notUnderstood() {}
  void readError(int) {}
};

// Hands every line of the input to classifyLine, in order, and reports the
// lines too long to take and a read error that cut the input short. A
// record read in the same pass (`also`, with kKeys) is told what each line
// says: also.keyed(KeyedLine) for a line with a known key,
// also.notUnderstood() for any other line (no separator, an unknown key, too
// long), and also.readError(errno) at the end.
template <class Also = NoRecord>
void readReport(core::LineReader& reader, Findings& findings, core::Output& out, Also&& also = {}) {
  for (core::Line line; reader.nextLine(line);) {
    if (line.tooLongBytes == 0) {
      if constexpr (std::remove_reference_t<Also>::kKeys) {
        KeyedLine keyed;
        if (classifyKeyedLine(line.bytes, findings, out, keyed)) {
          also.keyed(keyed);
        } else {
          also.notUnderstood();
        }
      } else {
        classifyLine(line.bytes, findings, out);
      }
    } else {
      reportTooLong(line.tooLongBytes, out);
      also.notUnderstood();
    }
  }
  if (reader.readError() != 0) {
    reportReadError(reader.readError(), out);
    also.readError(reader.readError());
  }
}

}  // namespace filter
