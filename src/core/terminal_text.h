// Text from anywhere (a report, a host's answer, a file another user owns)
// shown to people: on a terminal, in a plugin's output, in the journal. A
// report is bytes and may hold anything; what reaches a reader goes through
// the one rule here. UTF-8 is decoded here for every form that wants valid
// text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// What decodeUtf8 gives for a byte that starts no well-formed character.
constexpr char32_t kNotUtf8 = 0xFFFFFFFF;

// Decodes the UTF-8 character at text[at], setting `size` to its length in
// bytes; kNotUtf8 (size 1) for a byte that starts no well-formed character:
// overlong forms, surrogates and code points past U+10FFFF are ill-formed.
char32_t decodeUtf8(std::string_view text, std::size_t at, std::size_t& size);

// C0 and C1 controls and DEL.
bool isControl(char32_t c);

// A line that is safe on a terminal: C0 and C1 controls, DEL, the bidi
// controls that reorder what follows (U+202A-U+202E, U+2066-U+2069, the marks
// U+200E, U+200F and U+061C), line separators and invalid UTF-8 each become
// one '?'; cut to `max` bytes on a character boundary, with "..." when cut.
// Every text shown on a terminal or in a plugin's output goes through this
// one rule.
std::string terminalLine(std::string_view text, std::size_t max);

// Each line of `text` through terminalLine, uncut, each ending in a line feed.
std::string terminalLines(std::string_view text);

// terminalLine, and a '|' (which starts a plugin's performance data) becomes
// '?' too: for status lines and summaries.
std::string oneLine(std::string_view text, std::size_t max);

}  // namespace core
