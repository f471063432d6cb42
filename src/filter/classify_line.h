// Sorts one report line into the findings or a notice.
#pragma once

#include <string_view>

#include "core/output.h"
#include "filter/findings.h"

namespace filter {

// Splits `line` at its first ": " into key and value and acts on the key:
// records the value in `findings`, or puts at most one notice on `out`.
void classifyLine(std::string_view line, Findings& findings, core::Output& out);

// The keys of the key table, in its order.
enum class Key : unsigned char { ver, kCur, kExp, kSta, ucCur, ucExp, ucSta, svc, cont, sess };

// A line that starts with a key of the table and the separator.
struct KeyedLine {
  Key key;
  std::string_view v;  // the value: everything after the separator
};

// Sees `line` exactly as classifyLine does: true, with its key and value, when
// it starts with a known key and the separator; false for an unrecognised key
// or a line without a separator.
bool matchKey(std::string_view line, KeyedLine& keyed);

}  // namespace filter
