// Report texts made safe for the formats that carry them. A report is bytes
// and may hold anything; JSON, the Prometheus exposition format and a
// monitoring status line each want valid UTF-8 and have bytes they reserve.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace verdict {

// The body of a JSON string (without its quotes): invalid UTF-8 becomes
// U+FFFD, quotes, backslashes and control characters are escaped.
std::string jsonEscape(std::string_view text);

// A Prometheus label value (without its quotes): invalid UTF-8 and control
// characters become U+FFFD; backslash and quote are escaped.
std::string promEscape(std::string_view text);

// A line that is safe on a terminal: C0 and C1 controls, DEL, the bidi
// controls that reorder what follows (U+202A-U+202E, U+2066-U+2069, the marks
// U+200E, U+200F and U+061C), line separators and invalid UTF-8 each become
// one '?'; cut to `max` bytes on a
// character boundary, with "..." when cut. Every text shown on a terminal or
// in a plugin's output goes through this one rule.
std::string terminalLine(std::string_view text, std::size_t max);

// Each line of `text` through terminalLine, uncut, each ending in a line feed.
std::string terminalLines(std::string_view text);

// terminalLine, and a '|' (which starts a plugin's performance data) becomes
// '?' too: for status lines and summaries.
std::string oneLine(std::string_view text, std::size_t max);

// A value of a NAME=VALUE file that sh reads with `.` (as os-release is): bare
// when it holds only characters sh takes as they are, else in single quotes,
// a quote inside written '\''. The value must hold no line feed.
std::string shellQuoted(std::string_view value);

// Such a value as sh reads it: bare, or quoted as shellQuoted quotes it.
std::string shellValue(std::string_view quoted);

}  // namespace verdict
