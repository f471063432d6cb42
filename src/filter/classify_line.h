// Sorts one report line into the findings or a notice, by the key table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/output.h"
#include "filter/findings.h"

namespace filter {

// Splits `line` at its first ": " into key and value and acts on the key:
// records the value in `findings`, or puts at most one notice on `out`.
void classifyLine(std::string_view line, Findings& findings, core::Output& out);

// What the key table does with a key's value.
enum class Kind {
  accepted,  // known, value ignored
  scalar,    // value replaces a text
  status,    // anything but the all-clear value is echoed
  list,      // value appended to a list
};

// A line that starts with a key of the table and the separator, and where
// the table keeps its value in a record of the report: the one place that
// says what each key means, for the filter's Findings and for any record
// built of the same parts (ReportTexts, ReportStatuses, ReportNames).
struct KeyedLine {
  Kind kind = Kind::accepted;
  std::string_view v;                                            // everything after the separator
  std::string ReportTexts::*text = nullptr;                      // a scalar key's text
  std::optional<std::string> ReportStatuses::*status = nullptr;  // a status key's value
  std::vector<std::string> ReportNames::*names = nullptr;        // a list key's list
};

// Sees `line` exactly as classifyLine does: true, with what it says, when it
// starts with a known key and the separator; false for an unrecognised key
// or a line without a separator.
bool matchKey(std::string_view line, KeyedLine& keyed);

// classifyLine, and, for a line with a known key, what matchKey gives for
// it: one match for both. True when the line had a known key.
bool classifyKeyedLine(std::string_view line, Findings& findings, core::Output& out,
                       KeyedLine& keyed);

}  // namespace filter
