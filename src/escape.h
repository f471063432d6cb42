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

// One short printable line: invalid UTF-8, control characters and '|' (which
// starts a plugin's performance data) become '?'; cut to `max` bytes, on a
// character boundary, with "..." when cut.
std::string oneLine(std::string_view text, std::size_t max);

}  // namespace verdict
