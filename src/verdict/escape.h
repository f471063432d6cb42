// Report texts made safe for the formats that carry them: JSON, the
// Prometheus exposition format and the status file each want valid text and
// have bytes they reserve. What is shown to people goes through
// core/terminal_text.h.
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

// A value of a NAME=VALUE file that sh reads with `.` (as os-release is): bare
// when it holds only characters sh takes as they are, else in single quotes,
// a quote inside written '\''. The value must hold no line feed.
std::string shellQuoted(std::string_view value);

// A field of a tab-separated line, as the state files and the fleet's records
// write one and jq's @tsv escapes one: tab, line feed, carriage return and
// backslash as \t, \n, \r and \\.
std::string tsvEscaped(std::string_view field);

// A field of a tab-separated line, escaped as the status file and jq's @tsv
// escape one: \t, \n, \r and \\ stand for what they name, a backslash
// before any other byte for that byte, and a last one for itself.
std::string tsvUnescaped(std::string_view field);

// Such a value as sh reads it: bare, or quoted as shellQuoted quotes it.
std::string shellValue(std::string_view quoted);

}  // namespace verdict
